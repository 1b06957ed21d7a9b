/*
 * Checks command arguments against each command's declared list, and reads them back once they are
 * checked. check_arguments walks the declared args in order and reports the first missing or
 * mistyped one as an ArgumentProblem, which argument_sentence prefixes with the command's name.
 * The readers built on member assert that the key is present and trust its kind, so they rely on
 * check_arguments having passed first. text_or_null_arg and whole_arg accept an absent or null
 * key. CommandTable keeps commands in insertion order and finds them by a linear search.
 */
#include "vesk/app/dispatch/command.hpp"

#include <algorithm>
#include <cassert>

namespace vesk::app {
namespace {

// Names the expected kind for type-error messages.
std::string_view expected(const Arg& arg) {
  switch (arg.kind) {
    case ArgKind::Text:
      return "a string";
    case ArgKind::TextOrNull:
      return "a string or null";
    case ArgKind::Bool:
      return "a boolean";
    case ArgKind::Number:
      return "a number";
    case ArgKind::TextList:
      return "a sequence of strings";
    case ArgKind::PairList:
      return "a sequence of pairs of strings";
    case ArgKind::Object:
      return "a map";
    case ArgKind::Any:
      return "any value";
    case ArgKind::Whole:
    case ArgKind::WholeOrNull:
      return "a whole number";
    case ArgKind::Input:
      return "a file's path and text";
  }
  return "";
}

bool is_text_pair(const Json& value) {
  // Exactly two members, both strings: ["a","b","c"] fails.
  return value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string();
}

// A whole number as JSON writes one: no fraction, no exponent, not negative.
bool is_whole(const Json& value) {
  // Example: 3 passes, -3 fails the sign test, and a value stored as a floating number fails both
  // tests.
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool has_kind(const Arg& arg, const Json& value) {
  switch (arg.kind) {
    case ArgKind::Text:
      return value.is_string();
    case ArgKind::TextOrNull:
      return value.is_string() || value.is_null();
    case ArgKind::Bool:
      return value.is_boolean();
    case ArgKind::Number:
      // Any number passes, integral or not, signed or not.
      return value.is_number();
    case ArgKind::TextList:
      if (!value.is_array()) return false;
      for (const Json& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case ArgKind::PairList:
      if (!value.is_array()) return false;
      for (const Json& item : value) {
        if (!is_text_pair(item)) return false;
      }
      return true;
    case ArgKind::Object:
      return value.is_object();
    case ArgKind::Any:
      return true;
    case ArgKind::Whole:
      // arg.max is inclusive: with max 10, a value of 10 passes and 11 fails.
      return is_whole(value) && value.get<std::uint64_t>() <= arg.max;
    case ArgKind::WholeOrNull:
      return value.is_null() || (is_whole(value) && value.get<std::uint64_t>() <= arg.max);
    // Extra members are allowed; only path and text must be present and be strings.
    case ArgKind::Input: {
      if (!value.is_object()) return false;
      auto path = value.find("path");
      auto text = value.find("text");
      return path != value.end() && path->is_string() && text != value.end() && text->is_string();
    }
  }
  return false;
}

std::string type_reason(const Arg& arg, const Json& value) {
  std::string reason = print_cite_error(json_type_error(value, arg.key, expected(arg)));
  // A whole number that failed here can only have been above max, so the generic type message is
  // replaced by one naming the bound, e.g. `limit` is 12, above 10.
  if ((arg.kind == ArgKind::Whole || arg.kind == ArgKind::WholeOrNull) && is_whole(value)) {
    reason =
        "`" + std::string(arg.key) + "` is " + value.dump() + ", above " + std::to_string(arg.max);
  }
  return reason;
}

const Json& member(const Json& args, std::string_view key) {
  // Callers must have passed check_arguments; these asserts mark that precondition.
  assert(args.is_object());
  auto it = args.find(key);
  assert(it != args.end());
  return *it;
}

}  // namespace

void CommandTable::add(Command command) {
  // Names must be unique; a repeat trips this assertion in builds that keep asserts.
  assert(find(command.name) == nullptr);
  commands_.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  for (const Command& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::optional<ArgumentProblem> check_arguments(const Command& command, const Json& args) {
  // Stops at the first problem, in declared order, so later args go unchecked.
  for (const Arg& arg : command.args) {
    std::string key(arg.key);
    // Tested inside the loop, so a command that declares no args accepts any JSON, object or not.
    if (!args.is_object()) {
      return ArgumentProblem{
          key, "the arguments are not a JSON object, so `" + key + "` cannot be read"};
    }
    auto it = args.find(arg.key);
    if (it == args.end()) {
      // An absent optional arg is skipped, and so is its custom check.
      if (arg.optional) continue;
      return ArgumentProblem{key, "missing field `" + key + "`"};
    }
    if (!has_kind(arg, *it)) return ArgumentProblem{key, type_reason(arg, *it)};
    // A custom check runs only once the kind matches, and any reason it returns becomes the
    // problem.
    if (arg.check) {
      if (auto reason = arg.check(*it)) return ArgumentProblem{key, std::move(*reason)};
    }
  }
  return std::nullopt;
}

std::string argument_sentence(const Command& command, const ArgumentProblem& problem) {
  return std::string(command.name) + ": " + problem.reason;
}

const std::string& text_arg(const Json& args, std::string_view key) {
  return member(args, key).get_ref<const std::string&>();
}

std::optional<std::string> text_or_null_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  // Absent and null both mean no text.
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_arg(const Json& args, std::string_view key) { return member(args, key).get<bool>(); }

double number_arg(const Json& args, std::string_view key) {
  return member(args, key).get<double>();
}

std::vector<std::string> text_list_arg(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  for (const Json& item : member(args, key)) out.push_back(item.get<std::string>());
  return out;
}

std::vector<std::pair<std::string, std::string>> pair_list_arg(const Json& args,
                                                               std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& item : member(args, key)) {
    // Relies on check_arguments having confirmed that each item is a pair of strings.
    out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  }
  return out;
}

const Json::object_t& object_arg(const Json& args, std::string_view key) {
  return member(args, key).get_ref<const Json::object_t&>();
}

const Json& any_arg(const Json& args, std::string_view key) { return member(args, key); }

std::optional<std::uint64_t> whole_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  // Only presence and null are tested here; check_arguments has already held the value to arg.max.
  return it->get<std::uint64_t>();
}

const std::string& input_path(const Json& args, std::string_view key) {
  return member(args, key)["path"].get_ref<const std::string&>();
}

const std::string& input_text(const Json& args, std::string_view key) {
  return member(args, key)["text"].get_ref<const std::string&>();
}

bool has_arg(const Json& args, std::string_view key) {
  // Gives false for non-object args instead of asserting, unlike member.
  return args.is_object() && args.contains(key);
}

OrderedJson reply_value(const Json& value) { return OrderedJson(value); }

void add_new_member(OrderedJson& record, std::string key, OrderedJson value) {
  // A null record becomes an empty object first, so a caller can start from a default-constructed
  // value.
  if (record.is_null()) record = OrderedJson::object();
  assert(record.is_object());
  // Appending straight to the container skips the search for the key, so the caller must pass a
  // new key; a repeated one would give two members with the same name.
  auto& members = record.get_ref<OrderedJson::object_t&>();
  // The map's own emplace looks at every member for the key first.
  static_cast<OrderedJson::object_t::Container&>(members).emplace_back(std::move(key),
                                                                       std::move(value));
}

}  // namespace vesk::app
