// The quick reader of log lines against read_json: wherever it does not give
// up, it reads exactly the value that read_json reads, kind of number included.
#include "promise.hpp"
#include "vesk/base/json.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  vesk::QuickJsonReader reader(text);
  vesk::Json quick;
  if (!reader.read_value(quick) || !reader.at_end()) return 0;
  auto checked = vesk::read_json(text);
  fuzz::require(checked.ok(), "what the quick reader reads, read_json reads");
  fuzz::require(fuzz::same_json(quick, *checked), "the quick reader reads read_json's value");
  return 0;
}
