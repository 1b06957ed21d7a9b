#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/replay.hpp"

// Works for documents: what a document carries for each work it cites, so that
// a library can later recognise the work and tell whether it changed.
namespace vesk::cite {

// The CSL variables a citation in a document carries, compared exactly.
inline constexpr std::array<std::string_view, 20> kDocumentVariables = {
    "id",
    "DOI",
    "URL",
    "type",
    "page",
    "ISSN",
    "ISBN",
    "title",
    "issue",
    "volume",
    "issued",
    "author",
    "source",
    "edition",
    "language",
    "abstract",
    "accessed",
    "publisher",
    "container-title",
    "publisher-place",
};

// The caller's three texts, carried unchanged. The local service passes the
// library's id, an empty text and no third.
struct CitationSource {
  std::string first;
  std::string second;
  std::optional<std::string> third;

  bool operator==(const CitationSource&) const = default;
};

struct CitedWork {
  std::string id;  // the id of the work's view: its group's representative
  Hlc clock;       // the latest stamp of the group's works and their memberships
  std::vector<Key> keys;
  Json csl;  // the view's document variables, in byte order of their names

  bool operator==(const CitedWork&) const = default;
};

struct CitationSet {
  std::string format = "veskoffice/citations";
  std::string version = "1.0.0";
  CitationSource source;
  std::vector<CitedWork> cited_works;  // one per requested id, in order
  std::int32_t schema = 1;

  bool operator==(const CitationSet&) const = default;
};

// The view's `fields` cut to the document variables, values copied whole.
Json document_variables(const Json::object_t& fields);

// One CitedWork per id, in order. The first id that fails ends the call:
// "this library holds no work {id}" when it has no view, "{id} has no entries,
// so it has no clock" when nothing of its group is stamped. Stored keys that do
// not read as keys give none. Reads `state` only.
Result<CitationSet> work_for_document(const LibraryState& state,
                                      const std::vector<std::string>& ids, CitationSource source);

}  // namespace vesk::cite
