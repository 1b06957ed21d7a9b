// Text read as JSON, as a record with declared fields and as a library marker:
// each reads or is refused with a sentence, and what reads writes back the same.
#include "promise.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/library.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);

  auto value = vesk::read_json(text);
  if (value) {
    auto written = vesk::write_json(*value);
    fuzz::require(written.ok(), "a value read can be written");
    auto again = vesk::read_json(*written);
    fuzz::require(again.ok() && *again == *value, "a written value reads back the same");
  } else {
    fuzz::require_sentence(value.error());
  }

  auto record = vesk::read_record(text, {"hlc", "entity", "id", "field", "value", "schema"});
  if (record) {
    fuzz::require(record->is_object() && record->size() >= 6, "a record holds its fields");
    fuzz::require(value.ok(), "a record is JSON");
  } else {
    fuzz::require_sentence(record.error());
  }

  auto marker = cite::read_marker(text);
  if (marker) {
    auto written = cite::marker_text(*marker);
    fuzz::require(written.ok(), "a marker read can be written");
    auto again = cite::read_marker(*written);
    fuzz::require(again.ok() && again->format == marker->format && again->id == marker->id &&
                      again->schema == marker->schema,
                  "a written marker reads back the same");
  } else {
    fuzz::require_sentence(marker.error());
  }
  return 0;
}
