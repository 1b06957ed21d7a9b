#pragma once

#include "vesk/app/dispatch/command.hpp"
#include "vesk/cite/curation/attach.hpp"

// The window's commands on a work's attached files: listing, opening and
// detaching them, and attaching one chosen in a dialog. The files themselves
// are the library's blobs; opening one hands its path to the desktop.
namespace vesk::app {

// Adds list_attachments, open_attachment, detach_attachment and attach_file_dialog.
void add_attachment_commands(CommandTable& table);

// The row as the page reads it: id, work, blob, name, media_type, size, available.
OrderedJson attachment_row_json(const cite::AttachmentRow& row);

}  // namespace vesk::app
