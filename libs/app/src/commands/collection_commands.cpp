/*
 * Handles the commands that make, rename, recolour, delete and fill groups of works, whose kind is
 * "collection" or "tag", and lists them with their counts. Arguments that need no library, such as
 * name, kind and colour, are checked first. Each edit then runs through in_session as one session
 * operation, so require_collection and the edit read the same state. Counts come from filed_works,
 * which follows each live membership to its surviving work and skips works in the Trash;
 * list_collection_rows then orders the groups by lowercased name. remove_from_collection is
 * reached through in_open_library instead, taking the held library directly.
 */
#include "vesk/app/commands/collection_commands.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::app {
namespace {

constexpr std::string_view kCollection = "collection";
constexpr std::string_view kTag = "tag";
// Longest colour name accepted, in bytes: a name of 33 letters fails check_colour_name.
constexpr std::size_t kMaxColourName = 32;

// Turns an edit's void result into a command reply: the error unchanged, or JSON null when it
// succeeds.
Result<OrderedJson> nothing(const Result<void>& result) {
  if (!result) return result.error();
  return OrderedJson(nullptr);
}

// The name as it is stored: trimmed of White_Space, and never empty.
Result<std::string> collection_name(std::string_view name) {
  // For example "  Reading " is stored as "Reading", and a name made only of spaces is refused.
  std::string_view trimmed = unicode::trim_white_space(name);
  if (trimmed.empty()) return CiteError::message("A collection needs a name");
  return std::string(trimmed);
}

// Runs `body` as one operation of the open library's session: its checks and
// its edit see one state.
template <class Body>
Result<OrderedJson> in_session(App& app, Body body) {
  // with_open_library answers first when no library is open; only then does session.run hand
  // `body` the held library.
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> { return body(held); });
  });
}

// Runs `edit` on the open library once the state holds a live group `id`.
template <class Edit>
Result<OrderedJson> edit_collection(App& app, const std::string& id, Edit edit) {
  return in_session(app, [&](cite::HeldLibrary& held) -> Result<OrderedJson> {
    auto state = held.state();
    if (!state) return state.error();
    if (auto found = require_collection(**state, id); !found) return found.error();
    // The edit gets app.now() as its time, and its success is sent back as null, never as the
    // edit's own value.
    return nothing(edit(held, app.now()));
  });
}

// The distinct works, outside the Trash, that the live memberships of each
// group name, each followed to the work it was merged into.
std::map<std::string, std::set<std::string>, std::less<>> filed_works(
    const cite::LibraryState& state) {
  std::map<std::string, bool, std::less<>> live;  // a surviving id: has a view outside the Trash
  std::map<std::string, std::set<std::string>, std::less<>> filed;
  for (const auto& [id, membership] : state.memberships) {
    if (membership.deleted) continue;
    auto collection = cite::entity_text(membership, "collection");
    auto work = cite::entity_text(membership, "work");
    // A membership missing either its group text or its work text is skipped rather than treated
    // as an error.
    if (!collection || !work) continue;
    std::string survivor = cite::resolve_work_id(state, *work);
    // `live` caches, per surviving id, whether work_to_csl finds a view outside the Trash, so a
    // work filed in many groups is looked up once; if w2 was merged into w1 and w1 is in the
    // Trash, every membership naming w2 is dropped.
    auto it = live.find(survivor);
    if (it == live.end()) {
      auto view = cite::work_to_csl(state, survivor);
      it = live.emplace(survivor, view && !view->deleted).first;
    }
    // The set counts a work once per group: memberships of c1 naming w2 and w3, both merged into
    // w1, give c1 a count of 1.
    if (it->second) filed[std::string(*collection)].insert(std::move(survivor));
  }
  return filed;
}

// The session keeps the groups' rows, counts and text, from one call to the next.
Result<std::string> list_collections(App& app, const Json&) {
  return with_open_library<std::string>(app, [&](cite::Session& session) -> Result<std::string> {
    auto rows = kept_rows(session);
    if (!rows) return std::move(rows).error();
    // The reply is text, not JSON, which is why the command is registered through written_command.
    return (*rows)->collections_text();
  });
}

Result<OrderedJson> create_collection(App& app, const Json& args) {
  // Checked before the lock, so they answer even when no library is open.
  auto name = collection_name(text_arg(args, "name"));
  if (!name) return name.error();
  const std::string& kind = text_arg(args, "kind");
  // The comparison is exact, so "Tag" or " tag" is refused.
  if (kind != kCollection && kind != kTag) {
    return CiteError::message("A collection's kind is \"collection\" or \"tag\", not \"" + kind +
                              "\"");
  }
  // A null colour means none is set and skips the check.
  std::optional<std::string> color = text_or_null_arg(args, "color");
  if (color) {
    if (auto valid = check_colour_name(*color); !valid) return valid.error();
  }
  return in_session(app, [&](cite::HeldLibrary& held) -> Result<OrderedJson> {
    auto id = cite::create_collection(held, *name, kind, color, app.now());
    if (!id) return id.error();
    // Made from what was given: a read-back could only show the same.
    return collection_row_json({*id, *name, 0, kind, color});
  });
}

Result<OrderedJson> rename_collection(App& app, const Json& args) {
  // The name is checked before any library work, so a blank name fails even when no library is
  // open.
  const std::string& id = text_arg(args, "collection");
  auto name = collection_name(text_arg(args, "name"));
  if (!name) return name.error();
  return edit_collection(app, id, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::rename_collection(library, id, *name, now);
  });
}

Result<OrderedJson> set_collection_color(App& app, const Json& args) {
  const std::string& id = text_arg(args, "collection");
  // A null colour skips the check and is passed on to cite::set_collection_color as no colour.
  std::optional<std::string> color = text_or_null_arg(args, "color");
  if (color) {
    if (auto valid = check_colour_name(*color); !valid) return valid.error();
  }
  return edit_collection(app, id, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::set_collection_color(library, id, color, now);
  });
}

// A group already deleted fails require_collection inside edit_collection, so deleting it twice
// gives "No collection".
Result<OrderedJson> delete_collection(App& app, const Json& args) {
  const std::string& id = text_arg(args, "collection");
  return edit_collection(app, id, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::delete_collection(library, id, now);
  });
}

// Both the group and the work are checked in the same operation as the adding; the membership that
// comes back is not returned, and the reply is null.
Result<OrderedJson> add_to_collection(App& app, const Json& args) {
  const std::string& collection = text_arg(args, "collection");
  const std::string& work = text_arg(args, "work");
  return in_session(app, [&](cite::HeldLibrary& held) -> Result<OrderedJson> {
    auto state = held.state();
    if (!state) return state.error();
    if (auto found = require_collection(**state, collection); !found) return found.error();
    if (auto found = require_work(**state, work, false); !found) return found.error();
    auto membership = cite::add_to_collection(held, collection, work, app.now());
    if (!membership) return membership.error();
    return OrderedJson(nullptr);
  });
}

}  // namespace

// No require_collection check is made here; the reply is the number cite::remove_from_collection
// returns, sent as an unsigned integer.
Result<OrderedJson> remove_from_collection(App& app, cite::HeldLibrary& library, const Json& args) {
  auto ended = cite::remove_from_collection(library, text_arg(args, "collection"),
                                            text_arg(args, "work"), app.now());
  if (!ended) return ended.error();
  return OrderedJson(static_cast<std::uint64_t>(*ended));
}

std::vector<CollectionRow> list_collection_rows(const cite::LibraryState& state) {
  auto filed = filed_works(state);
  std::vector<CollectionRow> rows;
  std::vector<std::string> keys;
  // The map gives the groups in ascending id order, which ties keep.
  for (const auto& [id, collection] : state.collections) {
    if (collection.deleted) continue;
    CollectionRow row;
    row.id = id;
    row.name = cite::field_text(collection, "name");
    auto it = filed.find(id);
    row.count = it == filed.end() ? 0 : it->second.size();
    auto kind = cite::entity_text(collection, "kind");
    // A group with no kind text is shown as "collection".
    row.kind = kind ? std::string(*kind) : std::string(kCollection);
    if (auto color = cite::entity_text(collection, "color")) row.color = *color;
    // Lowercased keys make "beta" sort after "Alpha" even though 'b' is after 'A' only once the
    // case is ignored; equal keys keep the id order.
    keys.push_back(unicode::to_lower(row.name));
    rows.push_back(std::move(row));
  }
  // The sort works on indices, so each row stays paired with its key in `keys`; rows are then
  // moved out in the sorted order.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<CollectionRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

// A missing colour is sent as JSON null.
OrderedJson collection_row_json(const CollectionRow& row) {
  return {{"id", row.id},
          {"name", row.name},
          {"count", row.count},
          {"kind", row.kind},
          {"color", row.color ? OrderedJson(*row.color) : OrderedJson(nullptr)}};
}

// A deleted group counts as missing, just as an unknown id does.
Result<void> require_collection(const cite::LibraryState& state, std::string_view id) {
  auto it = state.collections.find(id);
  if (it == state.collections.end() || it->second.deleted) {
    return CiteError::message("No collection " + std::string(id));
  }
  return {};
}

// A colour name is 1 to 32 bytes, starts with a lowercase ASCII letter and goes on with lowercase
// letters, digits or '-': "dark-blue2" passes, while "2blue", "Blue", "" and any non-ASCII byte
// fail.
Result<void> check_colour_name(std::string_view text) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  bool valid = !text.empty() && text.size() <= kMaxColourName && lower(text[0]) &&
               std::all_of(text.begin() + 1, text.end(),
                           [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '-'; });
  if (valid) return {};
  return CiteError::message("\"" + std::string(text) + "\" is not a theme colour name");
}

// The order of registration puts list_collections first; remove_from_collection is wrapped by
// in_open_library, the rest lock through their own helpers.
void add_collection_commands(CommandTable& table) {
  table.add(written_command("list_collections", {}, &list_collections));
  table.add({"create_collection",
             "",
             {text("name"), text("kind"), text_or_null("color")},
             &create_collection});
  table.add({"add_to_collection", "", {text("collection"), text("work")}, &add_to_collection});
  table.add({"rename_collection", "", {text("collection"), text("name")}, &rename_collection});
  table.add({"delete_collection", "", {text("collection")}, &delete_collection});
  table.add({"set_collection_color",
             "",
             {text("collection"), text_or_null("color")},
             &set_collection_color});
  table.add({"remove_from_collection",
             "",
             {text("collection"), text("work")},
             &in_open_library<&remove_from_collection>});
}

}  // namespace vesk::app
