#pragma once

#include <string>
#include <string_view>

#include "vesk/cite/error.hpp"
#include "vesk/cite/json.hpp"
#include "vesk/cite/replay.hpp"

// Records written with their members in declared order, where a Json object
// would put them in byte order.
namespace vesk::core {

class RecordJson {
 public:
  RecordJson& add(std::string_view name, const cite::Json& value);
  // `text` must already be JSON, as another RecordJson gives it.
  RecordJson& add_json_text(std::string_view name, const cite::Result<std::string>& text);
  // The record's text, or the first failure of a member.
  cite::Result<std::string> finish();

 private:
  void start_member(std::string_view name);

  std::string out_ = "{";
  std::optional<cite::CiteError> error_;
};

// A JSON array of the texts `write` gives for `items` (each a record's text,
// as RecordJson gives it), or the first failure of one.
template <class Items, class Write>
cite::Result<std::string> records_json(const Items& items, Write write) {
  std::string out = "[";
  for (const auto& item : items) {
    cite::Result<std::string> text = write(item);
    if (!text) return text;
    if (out.size() > 1) out += ',';
    out += *text;
  }
  return out + "]";
}

// {"id","fields","stamps","edited","deleted"}, stamps in their text form.
cite::Result<std::string> entity_json(const cite::EntityState& thing);

// Prints the text and a line feed and returns kOk, or fails with its error.
int print_record(const cite::Result<std::string>& text);

}  // namespace vesk::core
