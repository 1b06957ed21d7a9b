#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/citing/document_citations.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/identity.hpp"

// The bodies of the service's POST requests, read strictly: exactly one JSON
// value nesting at most 127 levels, each record an object (unknown members
// skipped, no field twice, required fields present, types exact) or an array
// of its field values in order. A refusal is one sentence that ends with the
// line and column where the fault was found.
namespace vesk::service {

// A document's identity key and work are the library core's own records
// (`Key` {kind, value, keying = 0}, `Item` {id, csl, keys = []}), handed on unchanged.
using Key = cite::Key;
using Item = cite::Item;

// The ids `Ask` of /v1/items.
struct IdsAsk {
  std::vector<std::string> ids;
};

// The items `Ask` of /v1/standing and /v1/add.
struct ItemsAsk {
  std::vector<Item> items;
};

// The render `Ask` of /v1/render.
struct RenderAsk {
  // One per citation, in document order; each cited work as the core reads it
  // (cite::read_cited), held to more: none of its members twice, and none null.
  std::vector<std::vector<cite::Cited>> groups;
  std::string style;
  std::map<std::string, Json::object_t> items;  // id to the CSL record the document carries
};

// How deep arrays and objects of a body may nest, the outermost counted.
inline constexpr int kMaxBodyDepth = 127;

Result<IdsAsk> read_ids_ask(std::string_view body);
Result<ItemsAsk> read_items_ask(std::string_view body);
Result<RenderAsk> read_render_ask(std::string_view body);

}  // namespace vesk::service
