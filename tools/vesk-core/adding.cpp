/*
 * Command-line subcommands that add references to the library at DIR: import from text, create
 * from a fields object, add cited items, and report a person name. Each handler checks its
 * argument count, parses its input, opens the library, calls the matching cite function, and
 * prints either a JSON record or the error through the shared helpers. The commands table maps
 * each name to its usage text and handler.
 */
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/curation/adding.hpp"

namespace vesk::core {
namespace {

// Turns pairs into two-element arrays, so ("a","b") becomes ["a","b"].
vesk::Json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  vesk::Json out = vesk::Json::array();
  for (const auto& [first, second] : pairs) out.push_back({first, second});
  return out;
}

// [{"id", "csl", "keys"?}, ...]; prints the reason when the text is no JSON or
// a "keys" member holds no keys.
bool parse_items(const std::string& arg, std::vector<cite::Item>& out) {
  // All-or-nothing: any malformed item returns false. Items read before it stay in `out`, but the
  // caller then only prints usage.
  vesk::Json items;
  if (!json_argument(arg, items)) return false;
  if (!items.is_array()) return false;
  for (vesk::Json& item : items) {
    if (!item.is_object()) return false;
    auto id = item.find("id");
    auto csl = item.find("csl");
    if (id == item.end() || !id->is_string() || csl == item.end() || !csl->is_object()) {
      return false;
    }
    // The csl object is copied as is, and keys stay empty unless a "keys" member is present.
    cite::Item parsed{id->get<std::string>(), csl->get<vesk::Json::object_t>(), {}};
    if (auto keys = item.find("keys"); keys != item.end()) {
      auto read = cite::keys_from_json(*keys);
      if (!read) {
        std::cerr << "not keys: " << vesk::print_cite_error(read.error()) << '\n';
        return false;
      }
      parsed.keys = std::move(*read);
    }
    out.push_back(std::move(parsed));
  }
  return true;
}

int add_works(const Context& context, const Args& args) {
  std::string text;
  // The argument count is checked before any input is read or the library is opened.
  if (args.size() != 2) return usage("add-works DIR BIB_FILE|-");
  if (auto error = read_input(args[1], text)) return fail(*error);
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto added = cite::add_works(*library, text, context.now);
  if (!added) return fail(added.error());
  return print_record(RecordJson()
                          .add("problems", added->problems)
                          .add("added", pairs_json(added->added))
                          .add("count", added->count)
                          .finish());
}

int create_work(const Context& context, const Args& args) {
  vesk::Json fields;
  if (args.size() != 2) return usage("create-work DIR FIELDS_JSON");
  // Text that is not JSON returns kUsage directly, without the usage line.
  if (!json_argument(args[1], fields)) return kUsage;
  // Valid JSON that is not an object, such as an array, prints usage.
  if (!fields.is_object()) return usage("create-work DIR FIELDS_JSON");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto id = cite::create_work(*library, fields.get_ref<const vesk::Json::object_t&>(), context.now);
  if (!id) return fail(id.error());
  return print_json(*id);
}

int add_cited_works(const Context& context, const Args& args) {
  constexpr const char* kUsageText = "add-cited-works DIR ITEMS_JSON";
  std::vector<cite::Item> items;
  // Any item error shows usage; for a bad "keys" member, parse_items has already printed the
  // reason.
  if (args.size() != 2 || !parse_items(args[1], items)) return usage(kUsageText);
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto addition = cite::add_cited_works(*library, std::move(items), context.now);
  if (!addition) return fail(addition.error());
  return print_record(RecordJson()
                          .add("added", addition->added)
                          .add("restored", addition->restored)
                          .add("refused", pairs_json(addition->refused))
                          .finish());
}

int person_name(const Context&, const Args& args) {
  if (!args.empty()) return usage("person-name");
  auto name = cite::person_name();
  // Prints null when no name is available.
  return print_json(name ? vesk::Json(*name) : vesk::Json(nullptr));
}

// Name, usage text and handler for each of the four subcommands.
const Command commands[] = {
    {"add-works", "add-works DIR BIB_FILE|-", &add_works},
    {"create-work", "create-work DIR FIELDS_JSON", &create_work},
    {"add-cited-works", "add-cited-works DIR ITEMS_JSON", &add_cited_works},
    {"person-name", "person-name", &person_name},
};

}  // namespace
}  // namespace vesk::core
