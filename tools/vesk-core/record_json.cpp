#include "record_json.hpp"

#include <iostream>

#include "command.hpp"

namespace vesk::core {

void RecordJson::start_member(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  out_ += vesk::json_quote(name);
  out_ += ':';
}

RecordJson& RecordJson::add(std::string_view name, const vesk::Json& value) {
  if (error_) return *this;
  start_member(name);
  if (auto r = vesk::append_json(out_, value); !r) error_ = std::move(r).error();
  return *this;
}

RecordJson& RecordJson::add_json_text(std::string_view name,
                                      const vesk::Result<std::string>& text) {
  if (error_) return *this;
  if (!text) {
    error_ = text.error();
    return *this;
  }
  start_member(name);
  out_ += *text;
  return *this;
}

vesk::Result<std::string> RecordJson::finish() {
  if (error_) return *error_;
  return out_ + "}";
}

vesk::Result<std::string> entity_json(const cite::EntityState& thing) {
  vesk::Json stamps = vesk::Json::object();
  for (const auto& [name, stamp] : thing.stamps) stamps[name] = cite::print_hlc(stamp);
  vesk::Json edited = vesk::Json::array();
  for (const auto& name : thing.edited) edited.push_back(name);
  return RecordJson()
      .add("id", thing.id)
      .add("fields", thing.fields)
      .add("stamps", stamps)
      .add("edited", edited)
      .add("deleted", thing.deleted)
      .finish();
}

int print_record(const vesk::Result<std::string>& text) {
  if (!text) return fail(text.error());
  std::cout << *text << '\n';
  return kOk;
}

}  // namespace vesk::core
