#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/cite/store/replay.hpp"

// The window's commands on collections and tags, the two kinds of named group a
// work is filed in. Each locks Open from its first look at the library to the
// end of its one edit.
namespace vesk::app {

// Adds list_collections, create_collection, rename_collection,
// set_collection_color, delete_collection, add_to_collection and
// remove_from_collection.
void add_collection_commands(CommandTable& table);

// Ends the memberships of a collection and a work (cite::remove_from_collection)
// and replies how many; looks nothing up, so ids that name nothing end none.
// vesk-core's table shares it (a LibraryBody).
Result<OrderedJson> remove_from_collection(App& app, cite::HeldLibrary& library, const Json& args);

// One group as the window lists it.
struct CollectionRow {
  std::string id;
  std::string name;
  std::uint64_t count = 0;  // distinct works outside the Trash, through merges
  std::string kind;         // the stored text, else "collection"
  std::optional<std::string> color;

  bool operator==(const CollectionRow&) const = default;
};

// The groups that are not deleted, sorted stably by their lower-cased names
// (compared by bytes), ties in ascending id order.
std::vector<CollectionRow> list_collection_rows(const cite::LibraryState& state);
OrderedJson collection_row_json(const CollectionRow& row);

// Succeeds when the state holds a group of exactly `id` that is not deleted;
// "No collection {id}" otherwise.
Result<void> require_collection(const cite::LibraryState& state, std::string_view id);

// A theme colour name is 1 to 32 characters: a lower-case ASCII letter, then
// lower-case ASCII letters, digits and "-". Otherwise "\"{text}\" is not a
// theme colour name".
Result<void> check_colour_name(std::string_view text);

}  // namespace vesk::app
