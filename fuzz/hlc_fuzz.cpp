// A clock stamp's text: parse_hlc takes exactly what print_hlc writes.
#include "promise.hpp"
#include "vesk/cite/store/id.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  auto stamp = cite::parse_hlc(text);
  if (!stamp) {
    // The sentence quotes the text, which came from a JSON string when a log
    // line is read; only such text need give a valid sentence.
    if (vesk::unicode::is_valid_utf8(text)) fuzz::require_sentence(stamp.error());
    return 0;
  }
  fuzz::require(stamp->ms <= vesk::MAX_CLOCK_MS, "a stamp read is within the clock's range");
  fuzz::require(cite::is_device_id(stamp->device), "a stamp read carries a device id");
  fuzz::require(cite::print_hlc(*stamp) == text, "a stamp read prints as its text");
  return 0;
}
