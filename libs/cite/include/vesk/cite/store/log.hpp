#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"

// Log entries and device logs. Each device appends whole lines to its own
// `<device>.jsonl` in the library's log folder; nothing ever rewrites a log.
namespace vesk::cite {

// The seven kinds replay knows; any other text is kept as it was read.
enum class EntityKind { Work, Collection, Note, Attachment, Membership, Log, Pair, Other };

struct Entity {
  EntityKind kind = EntityKind::Other;
  std::string other;  // the text, only for EntityKind::Other

  static Entity from_name(std::string_view name);
  std::string_view name() const;
  friend bool operator==(const Entity&, const Entity&) = default;
};

inline const Entity kWork{EntityKind::Work, {}};
inline const Entity kCollection{EntityKind::Collection, {}};
inline const Entity kNote{EntityKind::Note, {}};
inline const Entity kAttachment{EntityKind::Attachment, {}};
inline const Entity kMembership{EntityKind::Membership, {}};
inline const Entity kLogEntity{EntityKind::Log, {}};
inline const Entity kPair{EntityKind::Pair, {}};

// One line of a device log.
struct Entry {
  Hlc hlc;
  Entity entity;
  std::string id;
  std::string field;
  Json value;
  std::uint32_t schema = 1;
  Json::object_t extra;  // every further key of the line, in byte order
};

// An entry of schema 1 with no extra keys.
Entry new_entry(Hlc hlc, Entity entity, std::string id, std::string field, Json value);
// The entry with extra "origin" set to "edit"; replay marks such fields edited.
Entry mark_edit_origin(Entry entry);

// Appends the entry's line form and a line feed to `out`: compact JSON with
// "hlc", "entity", "id", "field", "value", "schema", then the extra keys.
Result<void> append_entry_line(std::string& out, const Entry& entry);
// Reads one line (without its line feed) as an entry; the error is the JSON
// reader's text, which a skipped line carries.
Result<Entry> read_entry_line(std::string_view line);

struct DeviceLog {
  std::string device;
  std::filesystem::path path;  // <log folder>/<device>.jsonl
};

// A non-blank line that did not read as an entry.
struct SkippedLine {
  std::filesystem::path path;
  std::string message;
  std::uint64_t line = 0;  // from 1
  bool torn = false;       // the last line of a file that does not end in a line feed
};

struct DeviceLogs {
  std::vector<Entry> entries;  // sorted by stamp; ties in file-name, then line order
  std::vector<SkippedLine> skipped;
};

// The log file of `device` in `log_dir`, which is created if missing. Fails
// (Message) before touching anything when `device` is not a device id.
Result<DeviceLog> device_log_path(const std::filesystem::path& log_dir, const std::string& device);
// Appends the entries in one write under the file's exclusive lock, first ending
// a torn last line. Every entry must be stamped by the log's device, and no
// entry is written when one is not. A write that fails or falls short is taken
// back, so a batch is whole or absent; a failed flush after a whole write is
// reported, and its lines stay. A symbolic link at the log's path is refused.
Result<void> append_entries(const DeviceLog& log, const std::vector<Entry>& entries);
// Appends to this computer's log of the library; no entries touches nothing.
Result<void> append_to_own_log(const Library& library, std::vector<Entry> entries);

// Whether a name in a log folder is a device log's: its extension is exactly
// "jsonl" (a name that is only ".jsonl" has none).
bool is_device_log_name(const std::filesystem::path& name);

// Every entry of every `.jsonl` file in `log_dir`; a missing folder reads as
// empty, one that cannot be listed fails (Io). Lines that are not entries are
// skipped, never a failure.
Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir);
// Adds one file's entries and skipped lines to `logs` (unsorted).
Result<void> read_device_log(const std::filesystem::path& path, DeviceLogs& logs);

// The device logs that read_device_logs reads, in the order it reads them.
Result<std::vector<std::filesystem::path>> list_device_logs(const std::filesystem::path& log_dir);
// Adds the entries and skipped lines of `text` to `logs` (unsorted): the bytes
// of the log file `path` from the start of its line `first_line` on.
void add_log_lines(const std::filesystem::path& path, std::string_view text,
                   std::uint64_t first_line, DeviceLogs& logs);
// Sorts by stamp; equal stamps keep their order, so the later one wins.
void sort_by_stamp(std::vector<Entry>& entries);

// A stamp of this device later than every stamp in the library's logs and, when
// they hold any entry, not earlier than `now`.
Result<Hlc> library_clock(const Library& library, std::uint64_t now);
// The same over entries already read from every log of the library.
Hlc fold_library_clock(const std::string& device, const std::vector<Entry>& entries,
                       std::uint64_t now);

// The stamps of a library's entries, gathered as they are read, giving for any
// `now` the clock that fold_library_clock gives over all of them.
class LibraryClock {
 public:
  void add(const std::vector<Entry>& entries);
  Hlc at(const std::string& device, std::uint64_t now) const;
  void clear() { stamps_.clear(); }

 private:
  // Each stamp as ms * 2^16 + count, ascending: the order of receive(), in
  // which a fold of receive() is a maximum over the entries (see at()).
  std::vector<std::uint64_t> stamps_;
};

}  // namespace vesk::cite
