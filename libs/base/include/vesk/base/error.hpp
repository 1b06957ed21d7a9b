#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vesk {

// The failure of a library operation: always one printable sentence.
struct CiteError {
  enum class Kind { Message, Io, Json };

  Kind kind;
  std::string text;

  static CiteError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static CiteError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static CiteError json(std::string text) { return {Kind::Json, std::move(text)}; }

  bool operator==(const CiteError&) const = default;
};

// The error's text exactly, with nothing before or after it.
const std::string& print_cite_error(const CiteError& error);

// A value or the CiteError that stopped it. Nothing in the library throws across
// a module boundary; every operation that can fail returns one of these.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(CiteError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const CiteError& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  CiteError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, CiteError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CiteError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CiteError& error() const& {
    assert(!ok());
    return *error_;
  }
  CiteError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<CiteError> error_;
};

}  // namespace vesk
