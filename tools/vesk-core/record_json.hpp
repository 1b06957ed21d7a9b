#pragma once

#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"

// Records written with their members in declared order, where a Json object
// would put them in byte order.
namespace vesk::core {

class RecordJson {
 public:
  RecordJson& add(std::string_view name, const vesk::Json& value);
  // `text` must already be JSON, as another RecordJson gives it.
  RecordJson& add_json_text(std::string_view name, const vesk::Result<std::string>& text);
  // The record's text, or the first failure of a member. Called once, last.
  vesk::Result<std::string> finish();

 private:
  void start_member(std::string_view name);

  std::string out_ = "{";
  std::optional<vesk::CiteError> error_;
};

// A JSON array of the texts `write` gives for `items` (each a record's text,
// as RecordJson gives it), or the first failure of one.
template <class Items, class Write>
vesk::Result<std::string> records_json(const Items& items, Write write) {
  std::string out = "[";
  for (const auto& item : items) {
    vesk::Result<std::string> text = write(item);
    if (!text) return text;
    if (out.size() > 1) out += ',';
    out += *text;
  }
  return out + "]";
}

// {"id","fields","stamps","edited","deleted"}, stamps in their text form.
vesk::Result<std::string> entity_json(const cite::EntityState& thing);
// The same, appended to `out`; on a failure `out` is as it was.
vesk::Result<void> append_entity_json(std::string& out, const cite::EntityState& thing);

// Prints the text and a line feed and returns kOk, or fails with its error.
int print_record(const vesk::Result<std::string>& text);

}  // namespace vesk::core
