/*
 * Registers the attachment subcommands, each a function that checks its argument count, calls one
 * cite operation and prints the result as JSON, or an error on standard error. attach-file and
 * detach-attachment go through open_library. list-attachments, collect-blob-names and
 * remove-unused-blobs build the library with library_folder and load its state first. hash-file
 * and blob-path need no state. The table at the end registers seven names plus three aliases that
 * run the same functions under shorter names.
 */
#include <string>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/curation/attach.hpp"

namespace vesk::core {
namespace {

int attach_file(const Context& context, const Args& args) {
  if (args.size() != 3) return usage("attach-file DIR WORK PATH");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  // context.now, the --now value or else the system clock, is passed as the current time, and the
  // JSON printed is the id that attach_file returns.
  auto id = cite::attach_file(*library, args[1], args[2], context.now);
  if (!id) return fail(id.error());
  return print_json(*id);
}

int list_attachments(const Context&, const Args& args) {
  if (args.size() != 2) return usage("list-attachments DIR WORK");
  const cite::Library library = library_folder(args[0]);
  auto state = cite::load_library_state(library);
  if (!state) return fail(state.error());
  // The rows come from the loaded state for the WORK id in args[1], and each row becomes one JSON
  // record with these eight fields in this order.
  return print_record(records_json(cite::list_attachments(library, *state, args[1]),
                                   [](const cite::AttachmentRow& row) {
                                     return RecordJson()
                                         .add("id", row.id)
                                         .add("work", row.work)
                                         .add("blob", row.blob)
                                         .add("name", row.name)
                                         .add("media_type", row.media_type)
                                         .add("available", row.available)
                                         .add("size", row.size)
                                         .finish();
                                   }));
}

int detach_attachment(const Context& context, const Args& args) {
  if (args.size() != 2) return usage("detach-attachment DIR ATTACHMENT");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  // A successful detach carries nothing to print, so the command prints JSON null and exits kOk.
  if (auto detached = cite::detach_attachment(*library, args[1], context.now); !detached) {
    return fail(detached.error());
  }
  return print_json(nullptr);
}

int hash_file(const Context&, const Args& args) {
  if (args.size() != 1) return usage("hash-file PATH");
  auto digest = cite::hash_file(args[0]);
  if (!digest) return fail(digest.error());
  return print_record(
      RecordJson().add("sha256", digest->sha256).add("size", digest->size).finish());
}

int blob_path(const Context&, const Args& args) {
  if (args.size() != 2) return usage("blob-path DIR NAME");
  auto path = cite::blob_path(library_folder(args[0]), args[1]);
  // When cite::blob_path finds no path for NAME, the command prints null and still exits kOk
  // rather than failing, so callers must test the output, not the exit code.
  return print_json(path ? vesk::Json(cite::path_text(*path)) : vesk::Json(nullptr));
}

int collect_blob_names(const Context&, const Args& args) {
  if (args.size() != 1) return usage("collect-blob-names DIR");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  return print_json(cite::collect_blob_names(*state));
}

int remove_unused_blobs(const Context&, const Args& args) {
  if (args.size() != 1) return usage("remove-unused-blobs DIR");
  const cite::Library library = library_folder(args[0]);
  auto state = cite::load_library_state(library);
  if (!state) return fail(state.error());
  return print_json(cite::remove_unused_blobs(library, *state));
}

// Constructing each Command registers it; the last three entries register the list, detach and
// blob-path functions a second time, and their usage text names the command each one stands for.
const Command commands[] = {
    {"attach-file", "attach-file DIR WORK PATH", &attach_file},
    {"list-attachments", "list-attachments DIR WORK", &list_attachments},
    {"detach-attachment", "detach-attachment DIR ATTACHMENT", &detach_attachment},
    {"hash-file", "hash-file PATH", &hash_file},
    {"blob-path", "blob-path DIR NAME", &blob_path},
    {"collect-blob-names", "collect-blob-names DIR", &collect_blob_names},
    {"remove-unused-blobs", "remove-unused-blobs DIR", &remove_unused_blobs},
    // The shorter names maintainers know these by.
    {"work-attachments", "work-attachments DIR WORK (list-attachments)", &list_attachments},
    {"detach", "detach DIR ATTACHMENT (detach-attachment)", &detach_attachment},
    {"find-attachment", "find-attachment DIR BLOB (blob-path)", &blob_path},
};

}  // namespace
}  // namespace vesk::core
