/*
 * Writes JSON records as text, member by member, so members keep the order in which they are
 * added, and writes a replayed entity's state in a fixed member order. RecordJson holds the text
 * so far and the first error; once an error is held, later adds do nothing and finish returns that
 * error. append_entity_json writes into a caller's buffer and rolls the buffer back on failure.
 * print_record prints a finished text or fails with its error.
 */
#include "record_json.hpp"

#include <iostream>

#include "command.hpp"

namespace vesk::core {

void RecordJson::start_member(std::string_view name) {
  // The text starts as "{", so a size above 1 means a member was already written and this one
  // needs a comma.
  if (out_.size() > 1) out_ += ',';
  out_ += vesk::json_quote(name);
  out_ += ':';
}

RecordJson& RecordJson::add(std::string_view name, const vesk::Json& value) {
  if (error_) return *this;
  start_member(name);
  // The name is already written when the value fails. The held error makes finish return that
  // error instead of this text.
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
  // The text is spliced in without any check, so it must already be JSON.
  out_ += *text;
  return *this;
}

vesk::Result<std::string> RecordJson::finish() {
  if (error_) return *error_;
  // The text is moved out here, so the builder is not to be used after finish.
  out_ += '}';
  return std::move(out_);
}

vesk::Result<void> append_entity_json(std::string& out, const cite::EntityState& thing) {
  // Written member by member into `out`, as RecordJson would write the record
  // of Json values, without building them.
  const std::size_t start = out.size();
  auto written = [&]() -> vesk::Result<void> {
    out += "{\"id\":";
    if (auto r = vesk::append_json_text(out, thing.id); !r) return r;
    out += ",\"fields\":{";
    bool first = true;
    for (const auto& [name, value] : thing.fields) {
      if (!first) out += ',';
      first = false;
      if (auto r = vesk::append_json_text(out, name); !r) return r;
      out += ':';
      if (auto r = vesk::append_json(out, value); !r) return r;
    }
    out += "},\"stamps\":{";
    first = true;
    for (const auto& [name, stamp] : thing.stamps) {
      if (!first) out += ',';
      first = false;
      if (auto r = vesk::append_json_text(out, name); !r) return r;
      out += ":\"";
      out += cite::print_hlc(stamp);
      out += '"';
    }
    out += "},\"edited\":[";
    first = true;
    for (const auto& name : thing.edited) {
      if (!first) out += ',';
      first = false;
      if (auto r = vesk::append_json_text(out, name); !r) return r;
    }
    out += "],\"deleted\":";
    out += thing.deleted ? "true}" : "false}";
    return {};
  }();
  // A failure truncates out back to its length on entry, which drops any partial entity.
  if (!written) out.resize(start);
  return written;
}

vesk::Result<std::string> entity_json(const cite::EntityState& thing) {
  std::string out;
  if (auto r = append_entity_json(out, thing); !r) return std::move(r).error();
  return out;
}

int print_record(const vesk::Result<std::string>& text) {
  if (!text) return fail(text.error());
  std::cout << *text << '\n';
  return kOk;
}

}  // namespace vesk::core
