// Edits of works, collections and notes: the window's bodies where the window
// has the command, else one library-core operation each.
#include <optional>
#include <string>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/commands/work_commands.hpp"
#include "vesk/cite/curation/edits.hpp"

namespace vesk::app::maintainer {
namespace {

// Opens the library of args["dir"] and runs `edit` on it at the app's time.
template <class Edit>
Result<OrderedJson> on_library(App& app, const Json& args, Edit edit) {
  // Every edit needs an opened library. An open failure is returned before `edit` is called.
  auto library = open_dir(args);
  if (!library) return library.error();
  auto result = edit(*library, app.now());
  // Chosen at compile time from the edit's return type. Edits giving Result<void> go through
  // `done`, and those giving a value go through value_or_failure, so one helper serves both kinds.
  if constexpr (std::is_same_v<decltype(result), Result<void>>) {
    return done(result);
  } else {
    return value_or_failure(result);
  }
}

Result<OrderedJson> set_work_field(App& app, const Json& args) {
  // The new value may be any JSON; it is parsed from the VALUE_JSON operand.
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::set_work_field(library, text_arg(args, "id"), text_arg(args, "field"),
                                any_arg(args, "value"), now);
  });
}

Result<OrderedJson> set_collection_field(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::set_collection_field(library, text_arg(args, "id"), text_arg(args, "field"),
                                      any_arg(args, "value"), now);
  });
}

Result<OrderedJson> set_rating(App& app, const Json& args) {
  // The rating argument is bounded to 255 or null at registration, so the cast cannot wrap. For
  // example, "4" becomes 4, and null leaves `rating` empty when passed on.
  std::optional<std::uint8_t> rating;
  if (auto number = whole_arg(args, "rating")) rating = static_cast<std::uint8_t>(*number);
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::set_rating(library, text_arg(args, "id"), rating, now);
  });
}

// The window's replies nothing; this one replies how many blob files went.
Result<OrderedJson> purge_works(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::purge_works(library, text_list_arg(args, "ids"), now);
  });
}

Result<OrderedJson> create_collection(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    // The colour may be left off. text_or_null_arg then passes no colour.
    return cite::create_collection(library, text_arg(args, "name"), text_arg(args, "kind"),
                                   text_or_null_arg(args, "color"), now);
  });
}

Result<OrderedJson> rename_collection(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::rename_collection(library, text_arg(args, "id"), text_arg(args, "name"), now);
  });
}

Result<OrderedJson> delete_collection(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::delete_collection(library, text_arg(args, "id"), now);
  });
}

Result<OrderedJson> set_collection_color(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    return cite::set_collection_color(library, text_arg(args, "id"),
                                      text_or_null_arg(args, "color"), now);
  });
}

Result<OrderedJson> add_to_collection(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    // The collection id comes first and the work id second, matching the order of the command's
    // operands.
    return cite::add_to_collection(library, text_arg(args, "collection"), text_arg(args, "work"),
                                   now);
  });
}

Result<OrderedJson> set_note(App& app, const Json& args) {
  return on_library(app, args, [&](const cite::Library& library, std::uint64_t now) {
    // The body may be omitted, in which case no text is passed to set_note.
    return cite::set_note(library, text_arg(args, "work"), text_or_null_arg(args, "body"), now);
  });
}

// Reads from the loaded state only. Each note is given as its id and body.
Result<OrderedJson> notes_of_work(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  OrderedJson notes = OrderedJson::array();
  for (const cite::NoteOfWork& note : cite::notes_of_work(*state, text_arg(args, "work"))) {
    notes.push_back({{"id", note.id}, {"body", note.body}});
  }
  return notes;
}

Result<OrderedJson> work_note_text(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  // The reply is the note's text, or null when cite::work_note_text gives none.
  return text_or_null_reply(cite::work_note_text(*state, text_arg(args, "work")));
}

}  // namespace

void add_edit_commands(CommandTable& table) {
  // Both of these are parsed from their operand as JSON. For example, IDS_JSON could be ["a","b"].
  const Arg value = any("value").from(ArgvForm::Json);
  const Arg ids = text_list("ids").from(ArgvForm::Json);
  table.add({"set-work-field",
             "set-work-field DIR ID FIELD VALUE_JSON",
             {text("dir"), text("id"), text("field"), value},
             &set_work_field});
  table.add({"set-collection-field",
             "set-collection-field DIR ID FIELD VALUE_JSON",
             {text("dir"), text("id"), text("field"), value},
             &set_collection_field});
  table.add({"set-rating",
             "set-rating DIR ID RATING|null",
             {text("dir"), text("id"), whole_or_null("rating", 255)},
             &set_rating});
  // set-read-state and set-read register the same handler with identical arguments.
  table.add({"set-read-state",
             "set-read-state DIR ID true|false",
             {text("dir"), text("id"), boolean("read")},
             &in_folder<&set_read>});
  table.add({"set-read",
             "set-read DIR ID true|false (set-read-state)",
             {text("dir"), text("id"), boolean("read")},
             &in_folder<&set_read>});
  // Runs through in_folder over set_favourite. The usage text names the rating it corresponds to.
  table.add({"set-favourite",
             "set-favourite DIR ID true|false (set-rating 5 or null)",
             {text("dir"), text("id"), boolean("favourite")},
             &in_folder<&set_favourite>});
  table.add({"set-trashed",
             "set-trashed DIR ID true|false",
             {text("dir"), text("id"), boolean("trashed")},
             &in_folder<&set_trashed>});
  // Like set-trashed, but it takes a JSON list of ids.
  table.add({"set-trashed-many",
             "set-trashed-many DIR IDS_JSON true|false",
             {text("dir"), ids, boolean("trashed")},
             &in_folder<&set_trashed_many>});
  table.add({"purge-works", "purge-works DIR IDS_JSON", {text("dir"), ids}, &purge_works});
  // Takes only the folder. The whole operation is left to empty_trash through in_folder.
  table.add({"empty-trash", "empty-trash DIR", {text("dir")}, &in_folder<&empty_trash>});
  // The colour is last and optional, so it can be omitted on the command line.
  table.add({"create-collection",
             "create-collection DIR NAME KIND [COLOR]",
             {text("dir"), text("name"), text("kind"), text_or_null("color")},
             &create_collection});
  table.add({"rename-collection",
             "rename-collection DIR ID NAME",
             {text("dir"), text("id"), text("name")},
             &rename_collection});
  table.add({"delete-collection",
             "delete-collection DIR ID",
             {text("dir"), text("id")},
             &delete_collection});
  table.add({"set-collection-color",
             "set-collection-color DIR ID [COLOR]",
             {text("dir"), text("id"), text_or_null("color")},
             &set_collection_color});
  table.add({"add-to-collection",
             "add-to-collection DIR COLLECTION WORK",
             {text("dir"), text("collection"), text("work")},
             &add_to_collection});
  // Unlike add-to-collection, this command goes through in_folder rather than a local on_library
  // handler.
  table.add({"remove-from-collection",
             "remove-from-collection DIR COLLECTION WORK",
             {text("dir"), text("collection"), text("work")},
             &in_folder<&remove_from_collection>});
  table.add({"set-note",
             "set-note DIR WORK [BODY]",
             {text("dir"), text("work"), text_or_null("body")},
             &set_note});
  table.add(
      {"notes-of-work", "notes-of-work DIR WORK", {text("dir"), text("work")}, &notes_of_work});
  table.add(
      {"work-note-text", "work-note-text DIR WORK", {text("dir"), text("work")}, &work_note_text});
}

}  // namespace vesk::app::maintainer
