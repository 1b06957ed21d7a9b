#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/platform/files.hpp"

// Reading a library's logs whole on every core: each file is cut into pieces
// at line ends, each piece is read and replayed on a thread of its own, and the
// pieces are folded together in file order, which gives what reading the lines
// one after another gives.
namespace vesk::cite {

// How many bytes of a log's end WholeLog::before keeps.
inline constexpr std::size_t kLogEndBytes = 256;

// One device log as reading it whole found it, beside the entries it gave.
struct WholeLog {
  std::filesystem::path path;
  platform::FileFacts facts;   // as taken (LogAccess); `size` is how far it was read
  std::uint64_t complete = 0;  // the bytes up to and with the last line feed
  std::uint64_t lines = 0;     // the line feeds within them
  std::string before;          // Opened: the last kLogEndBytes bytes of them (fewer in a short log)
  std::string tail;            // what follows them: a line not ended (yet)
  bool tail_read = false;      // `tail` read as an entry, which the replay holds
  bool foreign = false;  // an entry stamped by a device other than the one the file's stem names
};

// How a reading reaches the files.
enum class LogAccess {
  Opened,  // each opened once (a regular file), its facts taken and its bytes read there
  Listed,  // each as large as the listing found it (only facts.size is set), read by path
};

// Reads every device log of `log_dir` whole into `replay`, which must be empty
// and is left unsettled (settle_reading() is the caller's): each file's lines
// are applied as read_logs applies them, and a last line without its line feed
// when it reads as an entry. Logs come in name order; a missing folder has none.
// `clock`, if given, receives every entry's stamp. Files are cut into pieces of
// about `piece_bytes` (0: enough to keep the machine's cores busy), read side
// by side; a file that shrinks meanwhile is read again, alone, as far as it then
// goes. The first failure to list, open or read is the result, and the replay
// then holds part.
Result<std::vector<WholeLog>> read_logs_whole(const std::filesystem::path& log_dir,
                                              LogAccess access, Replay& replay, LibraryClock* clock,
                                              std::size_t piece_bytes = 0);

}  // namespace vesk::cite
