/*
 * Exposes the library's edit operations on works, collections, trash and notes as subcommands.
 * Each writing command first validates its arguments, then hands on_library a lambda that calls
 * one cite operation with context.now. on_library opens the library, runs the lambda and prints
 * its result, or null for operations that return nothing. notes-of-work and work-note-text only
 * read, so they load state through library_folder. The table at the end also registers set-read as
 * a second name for set-read-state.
 */
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/curation/edits.hpp"

namespace vesk::core {
namespace {

// Accepts exactly "true" or "false". Anything else, such as "True" or "1", is rejected and leaves
// out unchanged.
bool parse_bool(const std::string& text, bool& out) {
  if (text != "true" && text != "false") return false;
  out = text == "true";
  return true;
}

// A JSON array of texts.
bool parse_ids(const std::string& arg, std::vector<std::string>& out) {
  vesk::Json ids;
  // json_argument reads standard input for "-". Any element that is not a string rejects the whole
  // list; for example, ["a", 2] fails after "a" has already been pushed, and both callers then
  // print usage.
  if (!json_argument(arg, ids)) return false;
  if (!ids.is_array()) return false;
  for (const vesk::Json& id : ids) {
    if (!id.is_string()) return false;
    out.push_back(id.get<std::string>());
  }
  return true;
}

// Gives the argument at index i when it is present, so an omitted trailing argument becomes
// nullopt; for example, create-collection with three arguments passes no colour.
std::optional<std::string> optional_arg(const Args& args, std::size_t i) {
  if (i < args.size()) return args[i];
  return std::nullopt;
}

// Opens the library of args[0] and runs `op` on it, printing what it returns.
template <class Op>
int on_library(const Args& args, Op op) {
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto result = op(*library);
  if (!result) return fail(result.error());
  // The check picks what to print at compile time: a Result<void> has no value, so success prints
  // null, while any other Result prints its value.
  if constexpr (std::is_same_v<decltype(result), vesk::Result<void>>) {
    return print_json(nullptr);
  } else {
    return print_json(*result);
  }
}

int set_work_field(const Context& context, const Args& args) {
  vesk::Json value;
  if (args.size() != 4) return usage("set-work-field DIR ID FIELD VALUE_JSON");
  // json_argument has already printed why the value is not JSON, so this exits with kUsage without
  // printing the usage line.
  if (!json_argument(args[3], value)) return kUsage;
  return on_library(args, [&](const cite::Library& library) {
    // The lambda captures by reference, and on_library calls it before returning, so args and
    // value outlive it.
    return cite::set_work_field(library, args[1], args[2], value, context.now);
  });
}

int set_collection_field(const Context& context, const Args& args) {
  vesk::Json value;
  if (args.size() != 4) return usage("set-collection-field DIR ID FIELD VALUE_JSON");
  if (!json_argument(args[3], value)) return kUsage;
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_collection_field(library, args[1], args[2], value, context.now);
  });
}

int set_rating(const Context& context, const Args& args) {
  constexpr const char* kUsageText = "set-rating DIR ID RATING|null";
  if (args.size() != 3) return usage(kUsageText);
  std::optional<std::uint8_t> rating;
  // The literal null clears the rating. Otherwise RATING must be a decimal from 0 to 255 so that
  // it fits std::uint8_t: 7 is stored as 7, while 256 or -1 prints usage.
  if (args[2] != "null") {
    std::uint64_t number = 0;
    if (!parse_u64(args[2], number) || number > 255) return usage(kUsageText);
    rating = static_cast<std::uint8_t>(number);
  }
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_rating(library, args[1], rating, context.now);
  });
}

int set_read_state(const Context& context, const Args& args) {
  bool read = false;
  if (args.size() != 3 || !parse_bool(args[2], read)) {
    return usage("set-read-state DIR ID true|false");
  }
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_read_state(library, args[1], read, context.now);
  });
}

// The window's favourite: a rating of 5, or none.
int set_favourite(const Context& context, const Args& args) {
  bool favourite = false;
  if (args.size() != 3 || !parse_bool(args[2], favourite)) {
    return usage("set-favourite DIR ID true|false");
  }
  return on_library(args, [&](const cite::Library& library) {
    // Unsetting the favourite passes no rating, the same as set-rating with null, whatever rating
    // the work had before.
    std::optional<std::uint8_t> rating;
    if (favourite) rating = 5;
    return cite::set_rating(library, args[1], rating, context.now);
  });
}

int set_trashed(const Context& context, const Args& args) {
  bool trashed = false;
  if (args.size() != 3 || !parse_bool(args[2], trashed)) {
    return usage("set-trashed DIR ID true|false");
  }
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_trashed(library, args[1], trashed, context.now);
  });
}

int set_trashed_many(const Context& context, const Args& args) {
  bool trashed = false;
  std::vector<std::string> ids;
  // Short-circuiting matters here: parse_ids reads args[1] only after the count is known to be 3
  // and the flag has parsed.
  if (args.size() != 3 || !parse_bool(args[2], trashed) || !parse_ids(args[1], ids)) {
    return usage("set-trashed-many DIR IDS_JSON true|false");
  }
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_trashed_many(library, ids, trashed, context.now);
  });
}

int purge_works(const Context& context, const Args& args) {
  std::vector<std::string> ids;
  // IDS_JSON is parsed before the library is opened, so a bad list exits with usage and nothing is
  // opened.
  if (args.size() != 2 || !parse_ids(args[1], ids)) return usage("purge-works DIR IDS_JSON");
  return on_library(args, [&](const cite::Library& library) {
    return cite::purge_works(library, ids, context.now);
  });
}

int empty_trash(const Context& context, const Args& args) {
  if (args.size() != 1) return usage("empty-trash DIR");
  return on_library(
      args, [&](const cite::Library& library) { return cite::empty_trash(library, context.now); });
}

int create_collection(const Context& context, const Args& args) {
  if (args.size() != 3 && args.size() != 4) return usage("create-collection DIR NAME KIND [COLOR]");
  return on_library(args, [&](const cite::Library& library) {
    return cite::create_collection(library, args[1], args[2], optional_arg(args, 3), context.now);
  });
}

int rename_collection(const Context& context, const Args& args) {
  if (args.size() != 3) return usage("rename-collection DIR ID NAME");
  return on_library(args, [&](const cite::Library& library) {
    return cite::rename_collection(library, args[1], args[2], context.now);
  });
}

int delete_collection(const Context& context, const Args& args) {
  if (args.size() != 2) return usage("delete-collection DIR ID");
  return on_library(args, [&](const cite::Library& library) {
    return cite::delete_collection(library, args[1], context.now);
  });
}

int set_collection_color(const Context& context, const Args& args) {
  if (args.size() != 2 && args.size() != 3) return usage("set-collection-color DIR ID [COLOR]");
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_collection_color(library, args[1], optional_arg(args, 2), context.now);
  });
}

int add_to_collection(const Context& context, const Args& args) {
  if (args.size() != 3) return usage("add-to-collection DIR COLLECTION WORK");
  return on_library(args, [&](const cite::Library& library) {
    return cite::add_to_collection(library, args[1], args[2], context.now);
  });
}

int remove_from_collection(const Context& context, const Args& args) {
  if (args.size() != 3) return usage("remove-from-collection DIR COLLECTION WORK");
  return on_library(args, [&](const cite::Library& library) {
    return cite::remove_from_collection(library, args[1], args[2], context.now);
  });
}

int set_note(const Context& context, const Args& args) {
  // When BODY is omitted, set_note receives nullopt rather than empty text.
  if (args.size() != 2 && args.size() != 3) return usage("set-note DIR WORK [BODY]");
  return on_library(args, [&](const cite::Library& library) {
    return cite::set_note(library, args[1], optional_arg(args, 2), context.now);
  });
}

int notes_of_work(const Context&, const Args& args) {
  if (args.size() != 2) return usage("notes-of-work DIR WORK");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  return print_record(
      records_json(cite::notes_of_work(*state, args[1]), [](const cite::NoteOfWork& note) {
        return RecordJson().add("id", note.id).add("body", note.body).finish();
      }));
}

int work_note_text(const Context&, const Args& args) {
  if (args.size() != 2) return usage("work-note-text DIR WORK");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  auto text = cite::work_note_text(*state, args[1]);
  // A work without note text prints null and exits kOk.
  return print_json(text ? vesk::Json(*text) : vesk::Json(nullptr));
}

// Constructing each entry registers it. set-read runs set_read_state, and the usage text of
// set-favourite names the rating it maps to.
const Command commands[] = {
    {"set-work-field", "set-work-field DIR ID FIELD VALUE_JSON", &set_work_field},
    {"set-collection-field", "set-collection-field DIR ID FIELD VALUE_JSON", &set_collection_field},
    {"set-rating", "set-rating DIR ID RATING|null", &set_rating},
    {"set-read-state", "set-read-state DIR ID true|false", &set_read_state},
    {"set-read", "set-read DIR ID true|false (set-read-state)", &set_read_state},
    {"set-favourite", "set-favourite DIR ID true|false (set-rating 5 or null)", &set_favourite},
    {"set-trashed", "set-trashed DIR ID true|false", &set_trashed},
    {"set-trashed-many", "set-trashed-many DIR IDS_JSON true|false", &set_trashed_many},
    {"purge-works", "purge-works DIR IDS_JSON", &purge_works},
    {"empty-trash", "empty-trash DIR", &empty_trash},
    {"create-collection", "create-collection DIR NAME KIND [COLOR]", &create_collection},
    {"rename-collection", "rename-collection DIR ID NAME", &rename_collection},
    {"delete-collection", "delete-collection DIR ID", &delete_collection},
    {"set-collection-color", "set-collection-color DIR ID [COLOR]", &set_collection_color},
    {"add-to-collection", "add-to-collection DIR COLLECTION WORK", &add_to_collection},
    {"remove-from-collection", "remove-from-collection DIR COLLECTION WORK",
     &remove_from_collection},
    {"set-note", "set-note DIR WORK [BODY]", &set_note},
    {"notes-of-work", "notes-of-work DIR WORK", &notes_of_work},
    {"work-note-text", "work-note-text DIR WORK", &work_note_text},
};

}  // namespace
}  // namespace vesk::core
