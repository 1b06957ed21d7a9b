#include <iostream>

#include "vesk/cite/store/replay.hpp"
#include "command.hpp"
#include "record_json.hpp"

namespace vesk::core {
namespace {

// A library's state runs to megabytes. It is printed as it is written, a
// piece at a time, rather than held whole as one text (or a record of records,
// each level copying the one below).
class StatePrinter {
 public:
  std::string& text() { return text_; }
  // Prints what was written once it makes a piece.
  void step() {
    if (text_.size() >= kPiece) print();
  }
  void print() {
    std::cout.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string text_;
};

vesk::Result<void> print_things(StatePrinter& printer, std::string_view name,
                                const cite::EntityMap& things) {
  std::string& out = printer.text();
  out += vesk::json_quote(name);
  out += ":{";
  bool first = true;
  for (const auto& [id, thing] : things) {
    if (!first) out += ',';
    first = false;
    out += vesk::json_quote(id);
    out += ':';
    if (auto r = append_entity_json(out, thing); !r) return r;
    printer.step();
  }
  out += "},";
  return {};
}

vesk::Result<std::string> authors_json(const std::vector<cite::LogAuthor>& authors) {
  return records_json(authors, [](const cite::LogAuthor& author) {
    RecordJson record;
    record.add("stamp", cite::print_hlc(author.stamp));
    if (author.name) record.add("name", *author.name);
    return record.finish();
  });
}

// Every text of a replayed state was read as JSON, so it can be written; a
// failure to write one would be reported after what was printed before it.
int print_state(const cite::LibraryState& state) {
  StatePrinter printer;
  printer.text() = "{";
  for (auto [name, things] : {std::pair{"works", &state.works},
                              {"collections", &state.collections},
                              {"notes", &state.notes},
                              {"attachments", &state.attachments},
                              {"memberships", &state.memberships},
                              {"pairs", &state.pairs}}) {
    if (auto r = print_things(printer, name, *things); !r) return fail(r.error());
  }
  RecordJson authors;
  for (const auto& [log, list] : state.log_authors) authors.add_json_text(log, authors_json(list));
  auto rest = RecordJson()
                  .add("purged_works", state.purged_works)
                  .add("purged_blobs", state.purged_blobs)
                  .add_json_text("log_authors", authors.finish())
                  .add("redirects", state.redirects)
                  .add("groups", state.groups)
                  .finish();
  if (!rest) return fail(rest.error());
  // The rest's members follow the things' in the one record.
  printer.text().append(*rest, 1);
  printer.text() += '\n';
  printer.print();
  return kOk;
}

int run(const Context&, const Args& args) {
  if (args.size() != 1) return usage("load-library-state DIR");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  return print_state(*state);
}

const Command load_library_state{"load-library-state", "load-library-state DIR", &run};

}  // namespace
}  // namespace vesk::core
