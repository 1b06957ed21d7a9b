/*
 * Builds the citation set for a list of work ids. work-for-document opens the library, loads its
 * state and prints the set as one record, with each cited work nested inside it as its own record.
 */
#include <string>
#include <vector>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/citing/document_works.hpp"

namespace vesk::core {
namespace {

vesk::Result<std::string> cited_work_json(const cite::CitedWork& work) {
  return RecordJson()
      .add("id", work.id)
      .add("clock", cite::print_hlc(work.clock))
      .add("keys", cite::keys_to_json(work.keys))
      .add("csl", work.csl)
      .finish();
}

vesk::Result<std::string> citation_set_json(const cite::CitationSet& set) {
  // The source becomes a three-element JSON array whose third element is null when the source has
  // none; for example {id, "", nullopt} prints as [id, "", null].
  vesk::Json source =
      vesk::Json::array({set.source.first, set.source.second,
                         set.source.third ? vesk::Json(*set.source.third) : vesk::Json(nullptr)});
  return RecordJson()
      .add("format", set.format)
      .add("version", set.version)
      .add("source", source)
      .add_json_text("cited_works", records_json(set.cited_works, cited_work_json))
      .add("schema", set.schema)
      .finish();
}

// As the local service asks: the library's id as the source.
int work_for_document(const Context&, const Args& args) {
  if (args.size() < 2) return usage("work-for-document DIR ID...");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto state = cite::load_library_state(*library);
  if (!state) return fail(state.error());
  // The ids after DIR are copied into a vector, and the source passed is the opened library's id,
  // empty text and no third value.
  auto set = cite::work_for_document(*state, std::vector<std::string>(args.begin() + 1, args.end()),
                                     {library->id, "", std::nullopt});
  if (!set) return fail(set.error());
  return print_record(citation_set_json(*set));
}

const Command command{"work-for-document", "work-for-document DIR ID...", &work_for_document};

}  // namespace
}  // namespace vesk::core
