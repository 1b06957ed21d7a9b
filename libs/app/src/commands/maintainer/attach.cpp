// Attached files and the blobs that hold them.
#include <string>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/curation/attach.hpp"

namespace vesk::app::maintainer {
namespace {

// Opens the library named by "dir", then attaches the file at "path" to the work "work" at the
// app's current time.
Result<OrderedJson> attach_file(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  return value_or_failure(
      cite::attach_file(*library, text_arg(args, "work"), text_arg(args, "path"), app.now()));
}

Result<OrderedJson> list_attachments(App&, const Json& args) {
  // The Library is built from the arguments with library_folder rather than open_dir. Its state is
  // then loaded once, and the attachment list is read from that state.
  const cite::Library library = library_folder(args);
  auto state = cite::load_library_state(library);
  if (!state) return state.error();
  OrderedJson rows = OrderedJson::array();
  for (const cite::AttachmentRow& row :
       cite::list_attachments(library, *state, text_arg(args, "work"))) {
    // One object per attachment, with keys in this fixed order. "available" and "size" are passed
    // through as cite reports them.
    rows.push_back({{"id", row.id},
                    {"work", row.work},
                    {"blob", row.blob},
                    {"name", row.name},
                    {"media_type", row.media_type},
                    {"available", row.available},
                    {"size", row.size}});
  }
  return rows;
}

Result<OrderedJson> detach_attachment(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  // The detach result carries no value, so `done` turns success or failure into the reply.
  return done(cite::detach_attachment(*library, text_arg(args, "attachment"), app.now()));
}

Result<OrderedJson> hash_file(App&, const Json& args) {
  // Needs no library: the file at "path" is hashed directly. The reply gives its SHA-256 digest
  // and size.
  auto digest = cite::hash_file(text_arg(args, "path"));
  if (!digest) return digest.error();
  return OrderedJson{{"sha256", digest->sha256}, {"size", digest->size}};
}

Result<OrderedJson> blob_path(App&, const Json& args) {
  auto path = cite::blob_path(library_folder(args), text_arg(args, "name"));
  // When no blob path is found, the reply is JSON null rather than an error, and the error itself
  // is not passed on.
  if (!path) return OrderedJson(nullptr);
  return OrderedJson(cite::path_text(*path));
}

Result<OrderedJson> collect_blob_names(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  // The names are collected from the loaded state only, without opening the library for writing.
  return OrderedJson(cite::collect_blob_names(*state));
}

Result<OrderedJson> remove_unused_blobs(App&, const Json& args) {
  const cite::Library library = library_folder(args);
  auto state = cite::load_library_state(library);
  if (!state) return state.error();
  // Uses the same library value that the state was loaded from. Whatever remove_unused_blobs
  // returns becomes the reply.
  return OrderedJson(cite::remove_unused_blobs(library, *state));
}

}  // namespace

void add_attach_commands(CommandTable& table) {
  // These argument lists are shared by each full command and its shorter alias below, so both
  // forms parse identical arguments.
  const std::vector<Arg> work = {text("dir"), text("work")};
  const std::vector<Arg> attachment = {text("dir"), text("attachment")};
  const std::vector<Arg> blob = {text("dir"), text("name")};
  table.add({"attach-file",
             "attach-file DIR WORK PATH",
             {text("dir"), text("work"), text("path")},
             &attach_file});
  table.add({"list-attachments", "list-attachments DIR WORK", work, &list_attachments});
  table.add(
      {"detach-attachment", "detach-attachment DIR ATTACHMENT", attachment, &detach_attachment});
  table.add({"hash-file", "hash-file PATH", {text("path")}, &hash_file});
  table.add({"blob-path", "blob-path DIR NAME", blob, &blob_path});
  table.add({"collect-blob-names", "collect-blob-names DIR", {text("dir")}, &collect_blob_names});
  table.add(
      {"remove-unused-blobs", "remove-unused-blobs DIR", {text("dir")}, &remove_unused_blobs});
  // The shorter names maintainers know these by.
  table.add({"work-attachments", "work-attachments DIR WORK (list-attachments)", work,
             &list_attachments});
  // `detach` runs the same handler as detach-attachment, with the same argument list.
  table.add(
      {"detach", "detach DIR ATTACHMENT (detach-attachment)", attachment, &detach_attachment});
  // The BLOB operand is stored as "name", the same key that blob-path reads.
  table.add({"find-attachment", "find-attachment DIR BLOB (blob-path)", blob, &blob_path});
}

}  // namespace vesk::app::maintainer
