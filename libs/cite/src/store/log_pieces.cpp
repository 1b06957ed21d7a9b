#include "vesk/cite/store/log_pieces.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "vesk/base/pieces.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

// A piece is read a chunk at a time: a buffer as large as a log would cost
// its pages, which a process's first reading pays dearly for.
constexpr std::size_t kChunk = std::size_t{256} << 10;
// Smaller pieces cost more in threads and folding than they save.
constexpr std::size_t kLeastPiece = std::size_t{1} << 20;
// A few pieces a core, so that a core slowed by other work holds up little.
constexpr std::size_t kPiecesPerCore = 4;
constexpr std::size_t kMostCores = 8;

struct OpenLog {
  fs::path path;
  std::string device;                    // the file's stem, which names the device that writes it
  std::unique_ptr<platform::File> file;  // none when read by path
  platform::FileFacts facts;

  // Up to `count` bytes at `offset`, in place of what `out` held.
  platform::Failure read(std::uint64_t offset, std::size_t count, std::string& out) const {
    if (file) return file->read_at(offset, count, out);
    out.clear();
    return platform::read_file_part(path, offset, count, out);
  }
};

// The lines of one log that start in [begin, end), read and replayed apart.
struct Piece {
  std::size_t log = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  Replay replay;
  LibraryClock clock;
  std::uint64_t lines = 0;  // the line feeds of the lines it holds
  bool foreign = false;
  bool at_end = false;  // it reached the log's end: the tail is its own
  std::uint64_t tail_at = 0;
  std::string tail;
  bool tail_read = false;
  bool cut_short = false;  // the log ended before the size it had at the open
  std::optional<CiteError> failure;
};

void take(const OpenLog& log, const EntryView& entry, Piece& piece) {
  piece.clock.add(entry.hlc);
  if (entry.hlc.device != log.device) piece.foreign = true;
  piece.replay.add_read(entry);
}

// `lines` are whole lines, each with its line feed.
void apply_lines(const OpenLog& log, std::string_view lines, Piece& piece) {
  LogLineReader reader(log.path, lines, nullptr);
  EntryView entry;
  while (reader.next(entry)) take(log, entry, piece);
  piece.lines += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// A line belongs to the piece that holds its first byte: the piece's first line
// starts after the first line feed at begin - 1 or later, and its last line
// ends at the first line feed at end - 1 or later.
void read_piece(const OpenLog& log, Piece& piece) {
  const std::uint64_t size = log.facts.size;
  std::uint64_t offset = piece.begin == 0 ? 0 : piece.begin - 1;  // the next byte to read
  std::uint64_t buffer_at = offset;                               // the offset of buffer[0]
  // Kept for the thread's next piece: fresh memory costs its pages.
  thread_local std::string buffer;
  thread_local std::string chunk;
  buffer.clear();
  bool started = piece.begin == 0;
  for (;;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
    bool at_end = want == 0;
    if (!at_end) {
      if (auto failure = log.read(offset, want, chunk)) {
        piece.failure = CiteError::io(*failure);
        return;
      }
      offset += chunk.size();
      buffer += chunk;
      piece.cut_short = chunk.size() < want;
      at_end = piece.cut_short || offset == size;
    }
    if (!started) {
      const std::size_t feed = buffer.find('\n');
      if (feed == std::string::npos) {
        // No line starts in the piece.
        if (at_end || buffer_at + buffer.size() >= piece.end) return;
        buffer_at += buffer.size();
        buffer.clear();
        continue;
      }
      buffer_at += feed + 1;
      buffer.erase(0, feed + 1);
      if (buffer_at >= piece.end) return;
      started = true;
    }
    // Invariant: buffer starts a line, and the line starts in the piece.
    const std::uint64_t last = piece.end - 1;
    const auto from = static_cast<std::size_t>(last > buffer_at ? last - buffer_at : 0);
    const std::size_t stop = from < buffer.size() ? buffer.find('\n', from) : std::string::npos;
    if (stop != std::string::npos) {
      apply_lines(log, std::string_view(buffer).substr(0, stop + 1), piece);
      return;
    }
    const std::size_t feed = buffer.rfind('\n');
    const std::size_t whole = feed == std::string::npos ? 0 : feed + 1;
    apply_lines(log, std::string_view(buffer).substr(0, whole), piece);
    buffer.erase(0, whole);
    buffer_at += whole;
    if (at_end) {
      // What follows the last line feed: a line that is not ended (yet).
      piece.at_end = true;
      piece.tail_at = buffer_at;
      piece.tail = buffer;
      if (!unicode::trim_white_space(piece.tail).empty()) {
        if (auto entry = read_entry_line(piece.tail)) {
          take(log, view_of(*entry), piece);
          piece.tail_read = true;
        }
      }
      return;
    }
  }
}

// Each log cut into pieces of about `piece_bytes`, in log order, then file order.
std::vector<Piece> cut_into_pieces(const std::vector<OpenLog>& logs, std::size_t piece_bytes) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const std::uint64_t size = logs[i].facts.size;
    const std::uint64_t count = std::max<std::uint64_t>(1, (size + piece_bytes - 1) / piece_bytes);
    for (std::uint64_t k = 0; k < count; ++k) {
      Piece piece;
      piece.log = i;
      piece.begin = size * k / count;
      piece.end = size * (k + 1) / count;
      if (piece.begin < piece.end || count == 1) pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

std::size_t default_piece_bytes(std::uint64_t total) {
  const std::size_t cores =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostCores);
  return std::max<std::size_t>(kLeastPiece,
                               static_cast<std::size_t>(total / (cores * kPiecesPerCore)));
}

}  // namespace

Result<std::vector<WholeLog>> read_logs_whole(const fs::path& log_dir, LogAccess access,
                                              Replay& replay, LibraryClock* clock,
                                              std::size_t piece_bytes) {
  auto listed = list_sized_device_logs(log_dir);
  if (!listed) return std::move(listed).error();
  std::vector<OpenLog> logs(listed->size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    OpenLog& log = logs[i];
    log.path = std::move((*listed)[i].path);
    log.device = log.path.stem().string();
    log.facts.size = (*listed)[i].size;
    if (access == LogAccess::Listed) continue;
    if (auto failure = platform::file_system().open_regular_to_read(log.path, log.file)) {
      return CiteError::io(*failure);
    }
    if (auto failure = log.file->facts(log.facts)) return CiteError::io(*failure);
  }
  std::uint64_t total = 0;
  for (const OpenLog& log : logs) total += log.facts.size;
  std::vector<Piece> pieces =
      cut_into_pieces(logs, piece_bytes > 0 ? piece_bytes : default_piece_bytes(total));
  if (piece_bytes == 0 && total < kLeastPiece) {
    // A small library is read here: threads would cost more than they save.
    for (Piece& piece : pieces) read_piece(logs[piece.log], piece);
  } else {
    each_in_turn(pieces.size(), [&](std::size_t i) { read_piece(logs[pieces[i].log], pieces[i]); });
  }

  for (const Piece& piece : pieces) {
    if (piece.failure) return *piece.failure;
  }
  const bool cut_short =
      std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.cut_short; });
  if (cut_short && pieces.size() > logs.size()) {
    // Pieces read after a log shrank do not meet: one piece a log, read as far
    // as each goes now, as a reading one line after another takes it.
    pieces = cut_into_pieces(logs, SIZE_MAX);
    for (Piece& piece : pieces) read_piece(logs[piece.log], piece);
    for (const Piece& piece : pieces) {
      if (piece.failure) return *piece.failure;
    }
  }

  std::vector<WholeLog> read(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    read[i].path = logs[i].path;
    read[i].facts = logs[i].facts;
    read[i].complete = logs[i].facts.size;
  }
  for (Piece& piece : pieces) {
    WholeLog& log = read[piece.log];
    log.lines += piece.lines;
    log.foreign = log.foreign || piece.foreign;
    if (piece.at_end) {
      log.complete = piece.tail_at;
      log.facts.size = piece.tail_at + piece.tail.size();
      log.tail = std::move(piece.tail);
      log.tail_read = piece.tail_read;
    }
    if (clock != nullptr) clock->add(piece.clock);
    replay.absorb(std::move(piece.replay));
  }
  // Only a reader that follows the files on needs their ends.
  for (std::size_t i = 0; i < logs.size() && access == LogAccess::Opened; ++i) {
    WholeLog& log = read[i];
    const std::uint64_t kept = std::min<std::uint64_t>(kLogEndBytes, log.complete);
    if (kept == 0) continue;
    if (auto failure = logs[i].read(log.complete - kept, kept, log.before)) {
      return CiteError::io(*failure);
    }
  }
  return read;
}

}  // namespace vesk::cite
