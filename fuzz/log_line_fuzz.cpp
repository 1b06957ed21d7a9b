// A log line from any device: read as an entry or refused with the reader's
// text; an entry is the record of the six keys that the line holds (whichever
// of the log's readings took it), and is written back as a line that reads the
// same. A line read in place reads whole as the same entry.
#include "promise.hpp"
#include "vesk/cite/store/log.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  auto entry = cite::read_entry_line(text);
  cite::EntryView view;
  if (cite::read_entry_in_place(text, view)) {
    fuzz::require(entry.ok(), "a line read in place reads whole");
    std::string in_place;
    std::string whole;
    fuzz::require(cite::append_entry_line(in_place, cite::to_entry(view)).ok() &&
                      cite::append_entry_line(whole, *entry).ok() && in_place == whole,
                  "a line read in place is the entry read whole");
    fuzz::require(fuzz::same_json(cite::entry_value(view), entry->value),
                  "a value read in place is the value read whole");
    auto origin = entry->extra.find("origin");
    fuzz::require(view.edit == (origin != entry->extra.end() && origin->second == "edit"),
                  "a line read in place is an edit when its whole reading is");
  }
  if (!entry) {
    fuzz::require_sentence(entry.error());
    return 0;
  }
  auto record = vesk::read_record(text, {"hlc", "entity", "id", "field", "value", "schema"});
  fuzz::require(record.ok(), "an entry's line is a record of the six keys");
  fuzz::require(fuzz::same_json((*record)["value"], entry->value), "an entry keeps its value");
  fuzz::require(record->size() == 6 + entry->extra.size(), "an entry keeps every other key");
  for (const auto& [key, value] : entry->extra) {
    fuzz::require(fuzz::same_json((*record)[key], value), "an entry keeps every other key's value");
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
