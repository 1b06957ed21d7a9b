#include "vesk/app/commands/attachment_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/platform/desktop.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// The live attachment of exactly `id`: "No attachment {id}" when there is none
// or it was detached.
Result<const cite::ReplayedEntity*> live_attachment(const cite::LibraryState& state,
                                                    const std::string& id) {
  auto it = state.attachments.find(id);
  if (it == state.attachments.end() || it->second.deleted) {
    return CiteError::message("No attachment " + id);
  }
  return &it->second;
}

std::string text_field(const cite::ReplayedEntity& thing, std::string_view name) {
  auto text = cite::entity_text(thing, name);
  return std::string(text.value_or(""));
}

Result<OrderedJson> list_attachments(App& app, const Json& args) {
  const std::string& id = text_arg(args, "id");
  return with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    if (auto found = require_work(**state, id, true); !found) return found.error();
    OrderedJson rows = OrderedJson::array();
    for (const auto& row : cite::list_attachments(session.library(), **state, id)) {
      rows.push_back(attachment_row_json(row));
    }
    return rows;
  });
}

Result<OrderedJson> open_attachment(App& app, const Json& args) {
  const std::string& id = text_arg(args, "attachment");
  fs::path blob;
  auto found = with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    auto attachment = live_attachment(**state, id);
    if (!attachment) return attachment.error();
    auto path = cite::blob_path(session.library(), text_field(**attachment, "blob"));
    if (!path) {
      return CiteError::message("That attachment does not name a file this library holds");
    }
    std::error_code ec;
    // The opener gets an absolute path, which never begins with "-".
    if (!fs::is_regular_file(*path, ec) || platform::file_system().resolve(*path, blob)) {
      return CiteError::message("That file is not on this device yet");
    }
    return OrderedJson(nullptr);
  });
  if (!found) return found.error();
  // Open's lock is released: the opener runs on its own and is never waited for.
  if (auto failure = platform::open_with_desktop(blob.native())) {
    return CiteError::message("Could not open the file: " + *failure);
  }
  return OrderedJson(nullptr);
}

Result<OrderedJson> detach_attachment(App& app, const Json& args) {
  const std::string& id = text_arg(args, "attachment");
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> {
      auto state = held.state();
      if (!state) return state.error();
      auto attachment = live_attachment(**state, id);
      if (!attachment) return attachment.error();
      // A file cannot be detached from a work in the Trash.
      if (auto work = require_work(**state, text_field(**attachment, "work"), false); !work) {
        return work.error();
      }
      if (auto detached = cite::detach_attachment(held, id, app.now()); !detached) {
        return detached.error();
      }
      return OrderedJson(nullptr);
    });
  });
}

// A task. The work is checked before the dialog, which is open with no lock
// held, and again once the lock is back: the library or the work may have
// changed meanwhile, and nothing is copied for a work that is gone or trashed.
Result<OrderedJson> attach_file_dialog(App& app, const Json& args) {
  const std::string& id = text_arg(args, "id");
  auto checked = with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    if (auto found = require_work(**state, id, false); !found) return found.error();
    return OrderedJson(nullptr);
  });
  if (!checked) return checked.error();

  auto file = ask_dialog(app, {DialogRequest::Kind::Open, "Attach File", std::nullopt, {}});
  if (!file) return file.error();
  if (!*file) return OrderedJson(nullptr);

  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> {
      auto state = held.state();
      if (!state) return state.error();
      if (auto found = require_work(**state, id, false); !found) return found.error();
      // From here on the attachment stays, whatever a later step says.
      auto attached = cite::attach_file(held, id, **file, app.now());
      if (!attached) return attached.error();
      auto after = held.state();
      if (!after) return after.error();
      for (const auto& row : cite::list_attachments(held.library(), **after, id)) {
        if (row.id == *attached) return attachment_row_json(row);
      }
      return CiteError::message("The file was attached but did not come back");
    });
  });
}

}  // namespace

OrderedJson attachment_row_json(const cite::AttachmentRow& row) {
  return {{"id", row.id},
          {"work", row.work},
          {"blob", row.blob},
          {"name", row.name},
          {"media_type", row.media_type},
          {"size", row.size},
          {"available", row.available}};
}

void add_attachment_commands(CommandTable& table) {
  table.add({"list_attachments", "", {text("id")}, &list_attachments});
  table.add({"open_attachment", "", {text("attachment")}, &open_attachment});
  table.add({"detach_attachment", "", {text("attachment")}, &detach_attachment});
  table.add({"attach_file_dialog", "", {text("id")}, &attach_file_dialog, Mode::Async});
}

}  // namespace vesk::app
