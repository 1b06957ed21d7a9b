// A log line from any device: read as an entry or refused with the reader's
// text, and an entry read is written back as a line that reads the same.
#include "promise.hpp"
#include "vesk/cite/log.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entry = cite::read_entry_line(fuzz::input_text(data, size));
  if (!entry) {
    fuzz::require_sentence(entry.error());
    return 0;
  }
  std::string line;
  fuzz::require(cite::append_entry_line(line, *entry).ok(), "an entry read can be written");
  fuzz::require(line.find('\n') == line.size() - 1, "a written entry is one line");
  line.pop_back();
  auto again = cite::read_entry_line(line);
  fuzz::require(again.ok(), "a written line reads back");
  std::string second;
  fuzz::require(cite::append_entry_line(second, *again).ok(), "a line read back can be written");
  second.pop_back();
  fuzz::require(second == line, "a written line reads back as the same entry");
  return 0;
}
