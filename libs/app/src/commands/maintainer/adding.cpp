// Adding works: from BibTeX, from typed fields, from a document's citations.
#include <string>
#include <utility>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/identity.hpp"

namespace vesk::app::maintainer {
namespace {

// Builds a JSON array with one two-element array [first, second] for each pair, in input order. An
// empty vector gives an empty array.
OrderedJson pairs_record(const std::vector<std::pair<std::string, std::string>>& pairs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [first, second] : pairs) out.push_back({first, second});
  return out;
}

// The reason the cited works [{"id", "csl", "keys"?}, ...] cannot be read, or
// nothing; `out` gets them when it is given.
std::optional<std::string> read_items(const Json& items, std::vector<cite::Item>* out) {
  if (!items.is_array()) return "the items are not a JSON array";
  for (const Json& item : items) {
    // For an item that is not an object, both iterators are set to item.end(). The single test
    // below then rejects it without calling find on a non-object.
    auto id = item.is_object() ? item.find("id") : item.end();
    auto csl = item.is_object() ? item.find("csl") : item.end();
    if (!item.is_object() || id == item.end() || !id->is_string() || csl == item.end() ||
        !csl->is_object()) {
      // The check stops at the first bad item. When `out` is given, the items before that one have
      // already been pushed into it.
      return "each item needs a text \"id\" and an object \"csl\"";
    }
    // The keys start empty and stay empty when the item has no "keys" member. A present "keys"
    // must convert through keys_from_json, or the whole read fails.
    cite::Item parsed{id->get<std::string>(), csl->get<Json::object_t>(), {}};
    if (auto keys = item.find("keys"); keys != item.end()) {
      auto read = cite::keys_from_json(*keys);
      if (!read) return "not keys: " + print_cite_error(read.error());
      parsed.keys = std::move(*read);
    }
    // With a null `out`, the items are only validated and the parsed value is dropped.
    if (out) out->push_back(std::move(parsed));
  }
  return std::nullopt;
}

// Validate-only form of read_items. It is registered as the check on the "items" argument of
// add-cited-works, so a bad list is reported with its reason.
std::optional<std::string> check_items(const Json& items) { return read_items(items, nullptr); }

Result<OrderedJson> add_works(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  // The BibTeX text comes from the "bib" input (a file or "-"), and every added work is stamped
  // with the app's current time.
  auto added = cite::add_works(*library, input_text(args, "bib"), app.now());
  if (!added) return added.error();
  // The reply carries the problems found, the added pairs as [first, second] arrays, and the
  // count, in that key order.
  return OrderedJson{{"problems", added->problems},
                     {"added", pairs_record(added->added)},
                     {"count", added->count}};
}

Result<OrderedJson> create_work(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  return value_or_failure(cite::create_work(*library, object_arg(args, "fields"), app.now()));
}

Result<OrderedJson> add_cited_works(App& app, const Json& args) {
  // Any reason from read_items is ignored here. The same argument is registered below with
  // check_items as its check, and only the collected items are used.
  std::vector<cite::Item> items;
  (void)read_items(any_arg(args, "items"), &items);
  auto library = open_dir(args);
  if (!library) return library.error();
  auto addition = cite::add_cited_works(*library, std::move(items), app.now());
  if (!addition) return addition.error();
  // The reply keeps the added and restored lists as they come back. The refused pairs are turned
  // into [first, second] arrays.
  return OrderedJson{{"added", addition->added},
                     {"restored", addition->restored},
                     {"refused", pairs_record(addition->refused)}};
}

// Takes no arguments. The reply is the name as text, or null when cite::person_name gives none.
Result<OrderedJson> person_name(App&, const Json&) {
  return text_or_null_reply(cite::person_name());
}

}  // namespace

// Each entry gives the command name, its usage line, its argument specs in positional order, and
// its handler.
void add_adding_commands(CommandTable& table) {
  table.add({"add-works", "add-works DIR BIB_FILE|-", {text("dir"), input("bib")}, &add_works});
  table.add({"create-work",
             "create-work DIR FIELDS_JSON",
             {text("dir"), object("fields").from(ArgvForm::Json)},
             &create_work});
  table.add({"add-cited-works",
             "add-cited-works DIR ITEMS_JSON",
             {text("dir"), any("items").from(ArgvForm::Json).checked(&check_items)},
             &add_cited_works});
  table.add({"person-name", "person-name", {}, &person_name});
}

}  // namespace vesk::app::maintainer
