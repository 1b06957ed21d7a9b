#include "vesk/cite/store/replay.hpp"
#include "command.hpp"
#include "record_json.hpp"

namespace vesk::core {
namespace {

vesk::Result<std::string> things_json(const cite::EntityMap& things) {
  RecordJson record;
  for (const auto& [id, thing] : things) record.add_json_text(id, entity_json(thing));
  return record.finish();
}

vesk::Result<std::string> authors_json(const std::vector<cite::LogAuthor>& authors) {
  return records_json(authors, [](const cite::LogAuthor& author) {
    RecordJson record;
    record.add("stamp", cite::print_hlc(author.stamp));
    if (author.name) record.add("name", *author.name);
    return record.finish();
  });
}

vesk::Result<std::string> state_json(const cite::LibraryState& state) {
  RecordJson authors;
  for (const auto& [log, list] : state.log_authors) authors.add_json_text(log, authors_json(list));
  return RecordJson()
      .add_json_text("works", things_json(state.works))
      .add_json_text("collections", things_json(state.collections))
      .add_json_text("notes", things_json(state.notes))
      .add_json_text("attachments", things_json(state.attachments))
      .add_json_text("memberships", things_json(state.memberships))
      .add_json_text("pairs", things_json(state.pairs))
      .add("purged_works", state.purged_works)
      .add("purged_blobs", state.purged_blobs)
      .add_json_text("log_authors", authors.finish())
      .add("redirects", state.redirects)
      .add("groups", state.groups)
      .finish();
}

int run(const Context&, const Args& args) {
  if (args.size() != 1) return usage("load-library-state DIR");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  return print_record(state_json(*state));
}

const Command load_library_state{"load-library-state", "load-library-state DIR", &run};

}  // namespace
}  // namespace vesk::core
