// The quick reader of log lines against read_json: wherever it does not give
// up, it reads exactly the value that read_json reads, kind of number included;
// stepping over a value takes exactly the texts that reading it takes.
#include "promise.hpp"
#include "vesk/base/json.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  vesk::QuickJsonReader reader(text);
  vesk::Json quick;
  const bool read = reader.read_value(quick) && reader.at_end();
  vesk::QuickJsonReader skipper(text);
  std::string_view skipped;
  fuzz::require((skipper.skip_value(skipped) && skipper.at_end()) == read,
                "stepping over a value takes what reading it takes");
  if (!read) return 0;
  auto checked = vesk::read_json(text);
  fuzz::require(checked.ok(), "what the quick reader reads, read_json reads");
  fuzz::require(fuzz::same_json(quick, *checked), "the quick reader reads read_json's value");
  return 0;
}
