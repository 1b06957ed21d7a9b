#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"

namespace vesk::platform {
class File;
}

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

// An entry as its line holds it, read without building its value: the texts
// are views into the line, or into `whole` when the line had to be read whole.
// Replay builds the values of winning writes only, from these views.
struct EntryView {
  Hlc hlc;
  EntityKind kind = EntityKind::Other;
  std::string_view entity;  // the entity's text
  std::string_view id;
  std::string_view field;
  std::string_view value;  // the value's JSON text; empty when `whole` is set
  std::uint32_t schema = 1;
  bool edit = false;             // the extra key "origin" holds the text "edit"
  bool extra = false;            // there are extra keys
  std::string_view line;         // the whole line, when read from one
  const Entry* whole = nullptr;  // the entry, when the line was read whole
};

// Reads a line as read_entry_line does, in place. False when the line is no
// entry, and also when it needs more than the quick reading (an escape in a
// key or in the stamp, entity, id or field; a number with a fraction), where
// read_entry_line decides. Every line read here reads there as the same entry.
bool read_entry_in_place(std::string_view line, EntryView& out);
// A view of an entry already built; it must outlive the view.
EntryView view_of(const Entry& entry);
// The value of the entry, built from its text (or copied from `whole`).
Json entry_value(const EntryView& view);
// The Entry that the view shows.
Entry to_entry(const EntryView& view);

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

// Reads the lines of one log file's text in file order: each entry in place,
// each line that is no entry set aside. Blank lines are passed over.
class LogLineReader {
 public:
  // `text` is whole lines of the file, the last of them perhaps without its
  // line feed when they end the file; `lines_before` lines of the file come
  // before them. `path` and `text` must outlive the reader; `skipped` (if any)
  // receives the lines that are no entry.
  LogLineReader(const std::filesystem::path& path, std::string_view text,
                std::vector<SkippedLine>* skipped, std::uint64_t lines_before = 0);
  LogLineReader(const LogLineReader&) = delete;
  LogLineReader& operator=(const LogLineReader&) = delete;

  // The next entry of the text; false at its end. The views in `out` stay
  // valid until the next call.
  bool next(EntryView& out);
  // How many lines of the file were read, blank ones and the current one included.
  std::uint64_t lines_read() const { return number_; }

 private:
  const std::filesystem::path& path_;
  std::string_view text_;
  std::vector<SkippedLine>* skipped_;
  bool unfinished_;  // the text does not end in a line feed
  std::size_t begin_ = 0;
  std::uint64_t number_;
  Entry whole_;  // the last line that had to be read whole
};

struct DeviceLogs {
  std::vector<Entry> entries;  // sorted by stamp; ties in file-name, then line order
  std::vector<SkippedLine> skipped;
};

// The log file of `device` in `log_dir`, which is created if missing. Fails
// (Message) before touching anything when `device` is not a device id.
Result<DeviceLog> device_log_path(const std::filesystem::path& log_dir, const std::string& device);
// How far ahead of this computer's clock a stamp from another computer's log
// may be and still be taken in. Clocks set to a wrong time zone are at most
// 14 hours off, so a day passes every honest clock, yet a stamp taken in can
// move this computer's clock on by a day at most, never to the end of time.
inline constexpr std::uint64_t kMaxClockLead = 24 * 60 * 60 * 1000;

// How much of `text`, whole lines of another computer's log, may be taken
// into this library at `now`: `bytes` covers the lines before the first one
// that is no entry or is stamped more than kMaxClockLead ahead of `now` (a
// line its computer's crash cut short is passed over, as replay passes it
// over), and `refusal` names that line ("a line that ..."; none when every line can).
// Computers that meet the line all stop before it.
struct LogIntake {
  std::size_t bytes = 0;
  std::optional<std::string> refusal;
};
LogIntake take_received_lines(std::string_view text, std::uint64_t now);

// The one writer of device logs, this computer's own and its copies of other
// computers' logs alike. It holds the log file open under the file's exclusive
// lock from open() to close() (or its end, which closes the file and so drops
// the lock), so no other writer, in this process or another, appends between
// its reading of the file's end and its write. Every append is one write that
// is taken back when it fails or falls short: the file keeps ending where it
// ended before, on a line end unless it ended torn.
class LogWriter {
 public:
  // Opens the log for appending, creating it when missing, and waits for its
  // lock. A symbolic link at the log's path is refused.
  static Result<LogWriter> open(const DeviceLog& log);
  LogWriter(LogWriter&&) noexcept;
  LogWriter& operator=(LogWriter&&) noexcept;
  ~LogWriter();

  // The file's length: what it held when it was locked, and what was appended since.
  std::uint64_t size() const { return size_; }

  // Appends `lines`, whole lines each ending in a line feed, first ending a
  // torn last line so that the first of them starts a line. A failed flush after
  // a whole write is reported, and the lines stay: readers may have seen them.
  // The first lines of a new log also flush its folder, so its name survives a crash.
  Result<void> append_lines(std::string_view lines);
  // Appends `bytes` as they are: lines of another computer's log that go on
  // from the end of this copy of it, which a torn last line here is the start
  // of. A failed flush is reported as append_lines reports it; the folder is
  // not flushed, for a copy lost to a crash is downloaded again.
  Result<void> append_copy(std::string_view bytes);
  // Drops the lock and closes the file; a failure to unlock is reported.
  Result<void> close();

 private:
  explicit LogWriter(std::filesystem::path path);
  // Writes `bytes` at the end, taking back what reached the file on a failure.
  Result<void> write(std::string_view bytes);

  std::filesystem::path path_;
  std::unique_ptr<platform::File> file_;  // null once closed
  std::uint64_t size_ = 0;
};

// Appends the entries in one write under the file's exclusive lock, first ending
// a torn last line. Every entry must be stamped by the log's device, and no
// entry is written when one is not; nor when one bears the clock's last stamp
// (MAX_CLOCK_MS, count 65535), which the library's clock reaches only when it
// has run out: such an entry need not outrank what the logs hold, so the
// change could not take effect. A write that fails or falls short is taken
// back, so a batch is whole or absent; a failed flush after a whole write is
// reported, and its lines stay. A symbolic link at the log's path is refused.
Result<void> append_entries(const DeviceLog& log, const std::vector<Entry>& entries);
// Appends to this computer's log of the library; no entries touches nothing.
Result<void> append_to_own_log(const Library& library, std::vector<Entry> entries);

// Whether a name in a log folder is a device log's: its extension is exactly
// "jsonl" (a name that is only ".jsonl" has none).
bool is_device_log_name(const std::filesystem::path& name);

// The device logs that read_device_logs reads, in the order it reads them
// (name order). A missing folder has none; one that cannot be listed fails (Io).
Result<std::vector<std::filesystem::path>> list_device_logs(const std::filesystem::path& log_dir);
// The same logs, each with its size as the listing found it.
struct ListedLog {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
Result<std::vector<ListedLog>> list_sized_device_logs(const std::filesystem::path& log_dir);

// Every entry of every `.jsonl` file in `log_dir`; a missing folder reads as
// empty, one that cannot be listed fails (Io). Lines that are not entries are
// skipped, never a failure.
Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir);
// Adds one file's entries and skipped lines to `logs` (unsorted).
Result<void> read_device_log(const std::filesystem::path& path, DeviceLogs& logs);
// Gives `take` every entry of the device logs of `log_dir`, in place, in the
// order that read_device_logs sorts stably: files in name order, lines in file
// order. Fails as read_device_logs does; lines that are no entry are passed over.
Result<void> read_log_entries(const std::filesystem::path& log_dir,
                              const std::function<void(const EntryView&)>& take);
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
  // One entry's stamp, as entries read in place come: in any order, which the
  // next at() or add() of entries puts right.
  void add(const Hlc& stamp);
  // Every stamp of `other`, as if each were added here.
  void add(const LibraryClock& other);
  Hlc at(const std::string& device, std::uint64_t now);
  void clear() {
    stamps_.clear();
    unsorted_ = false;
  }

 private:
  void sort_added();

  // Each stamp as ms * 2^16 + count, ascending (unless unsorted_): the order of
  // receive(), in which a fold of receive() is a maximum over the entries (see at()).
  std::vector<std::uint64_t> stamps_;
  bool unsorted_ = false;  // a stamp was added one at a time out of order
};

}  // namespace vesk::cite
