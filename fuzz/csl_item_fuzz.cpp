// A CSL-JSON object from a document or a peer: read as an item for the CSL
// processor or refused with the reason, and an item read reads as itself.
#include "promise.hpp"
#include "vesk/cite/formats/csl_item.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto object = vesk::read_json(fuzz::input_text(data, size));
  if (!object) return 0;
  auto item = cite::read_csl_item(*object);
  if (!item) {
    fuzz::require_sentence(item.error());
    return 0;
  }
  fuzz::require(item->is_object(), "an item is an object");
  fuzz::require(vesk::write_json(*item).ok(), "an item can be written for the processor");
  auto again = cite::read_csl_item(*item);
  fuzz::require(again.ok() && *again == *item, "an item read reads as itself");
  return 0;
}
