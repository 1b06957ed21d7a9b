#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// Command tables: every command the application answers, as a name, the kinds
// of its arguments, a usage line and a body. The window's table and vesk-core's
// maintainer table have this one shape; their callers take the arguments out of
// one JSON object, check them against the kinds, and only then run the body.
namespace vesk::cite {
class HeldLibrary;
}  // namespace vesk::cite

namespace vesk::app {

class App;

// A reply: records keep their members in the order they were added.
using vesk::OrderedJson;

// What an argument must be. Every kind but TextOrNull must be present unless
// the argument is optional.
enum class ArgKind {
  Text,        // a JSON string (null is not one)
  TextOrNull,  // a JSON string; null or a missing member mean none
  Bool,        // true or false
  Number,      // any JSON number, read as a double
  TextList,    // an array of strings
  PairList,    // an array of arrays of exactly two strings
  Object,      // a JSON object
  Any,         // any JSON value, null included
  Whole,       // a whole number from 0 to the argument's max (no fraction, no exponent)
  WholeOrNull,
  Input,  // {"path": text, "text": text}: a file the command line has read
};

// How vesk-core fills an argument from its command line.
enum class ArgvForm {
  Word,         // the next word, read by the kind: "true"/"false", digits, "null"
  Json,         // the next word as JSON text; "-" reads standard input
  File,         // the next word names a file, "-" standard input: read into an Input
  FileOrJson,   // as File, but a word that begins with "{" is the text itself
  WordOrStdin,  // the next word as text; "-" reads standard input
  Rest,         // every word left, as a TextList
  RestPairs,    // every word left, each "A:B" split at its first ":", as a PairList
  Option,       // "--<key> WORD" anywhere, read as Word
};

struct Arg {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  bool optional = false;
  std::uint64_t max = UINT64_MAX;  // for Whole and WholeOrNull
  ArgvForm argv = ArgvForm::Word;
  // A check beyond the kind, given a value of the right kind: the reason the
  // value is refused, or nothing.
  std::optional<std::string> (*check)(const Json& value) = nullptr;

  Arg from(ArgvForm form) const {
    Arg copy = *this;
    copy.argv = form;
    return copy;
  }
  Arg or_missing() const {
    Arg copy = *this;
    copy.optional = true;
    return copy;
  }
  Arg checked(std::optional<std::string> (*by)(const Json&)) const {
    Arg copy = *this;
    copy.check = by;
    return copy;
  }
};

inline Arg text(std::string_view key) { return {key, ArgKind::Text}; }
inline Arg text_or_null(std::string_view key) { return {key, ArgKind::TextOrNull, true}; }
inline Arg boolean(std::string_view key) { return {key, ArgKind::Bool}; }
inline Arg number(std::string_view key) { return {key, ArgKind::Number}; }
inline Arg text_list(std::string_view key) { return {key, ArgKind::TextList}; }
inline Arg pair_list(std::string_view key) { return {key, ArgKind::PairList}; }
inline Arg object(std::string_view key) { return {key, ArgKind::Object}; }
inline Arg any(std::string_view key) { return {key, ArgKind::Any}; }
inline Arg whole(std::string_view key, std::uint64_t max = UINT64_MAX) {
  return {key, ArgKind::Whole, false, max};
}
inline Arg whole_or_null(std::string_view key, std::uint64_t max = UINT64_MAX) {
  return {key, ArgKind::WholeOrNull, false, max};
}
inline Arg input(std::string_view key) { return {key, ArgKind::Input, false, 0, ArgvForm::File}; }

// A body: given arguments that passed their checks, the reply or one sentence.
// It runs on the caller's thread (Sync) or a task's (Async).
using Handler = Result<OrderedJson> (*)(App& app, const Json& args);
// A body that is one operation on a library as the operation holds it: the
// window's table runs it on the open library (in_open_library), vesk-core's on
// the folder its command names (maintainer::in_folder), so a command that both
// tables have is written once.
using LibraryBody = Result<OrderedJson> (*)(App& app, cite::HeldLibrary& library, const Json& args);
// Receives a reply's text piece by piece; a piece lives only for the call.
using PieceSink = std::function<void(std::string_view piece)>;
// A body that hands its reply's text to `out` as it writes it, rather than
// holding it all: the pieces, one after another, are the texts of the Pieces
// reply that the command's handler gives. Nothing reaches `out` on failure.
using Streamer = Result<void> (*)(App& app, const Json& args, const PieceSink& out);
// A body that gives its reply as the compact JSON text write_lossy_json would write
// for it, already written (a list kept as text, say), so nothing is built twice.
using Writer = Result<std::string> (*)(App& app, const Json& args);

enum class Mode { Sync, Async };

// How vesk-core prints a reply.
enum class Printed {
  Json,         // one compact line
  LinePerItem,  // an array, one compact line for each element
  Bibtex,       // {"text","dropped"}: the text as it is, the dropped fields on standard error
  // An array of texts, printed one after another as one line: the JSON text of
  // a reply too large to build as values first, which its body wrote itself.
  Pieces,
};

struct Command {
  std::string_view name;
  std::string_view usage;     // empty in the window's table, whose arguments are JSON members
  std::vector<Arg> args;      // in the order they are taken
  Handler handler = nullptr;  // none: the body is not in this build
  Mode mode = Mode::Sync;
  Printed printed = Printed::Json;
  Streamer streamer = nullptr;  // for Printed::Pieces, when the body can stream
  Writer writer = nullptr;      // in place of `handler`, for a body that writes its reply
};

// A synchronous command of the window's table whose body writes its reply.
inline Command written_command(std::string_view name, std::vector<Arg> args, Writer writer) {
  Command command{name, "", std::move(args)};
  command.writer = writer;
  return command;
}

// The commands of one table by name. Names are matched by their exact bytes.
class CommandTable {
 public:
  // `command.name` must not be in the table yet.
  void add(Command command);
  // Nothing when no command has exactly this name.
  const Command* find(std::string_view name) const;
  // In the order they were added.
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// The first argument that cannot be taken, in the command's order.
struct ArgumentProblem {
  std::string key;
  std::string reason;  // "missing field `id`", "invalid type: string for `read`, expected ..."
};

// Checks `args` against the command's arguments, in order; nothing when all pass.
// Members that no argument names are ignored. When `args` is not an object,
// the first argument is the one that cannot be taken.
std::optional<ArgumentProblem> check_arguments(const Command& command, const Json& args);
// The rejection for a problem: it names the command, the key and the reason.
std::string argument_sentence(const Command& command, const ArgumentProblem& problem);

// Readers of arguments that check_arguments has passed; each asserts its kind.
const std::string& text_arg(const Json& args, std::string_view key);
std::optional<std::string> text_or_null_arg(const Json& args, std::string_view key);
bool bool_arg(const Json& args, std::string_view key);
double number_arg(const Json& args, std::string_view key);
std::vector<std::string> text_list_arg(const Json& args, std::string_view key);
std::vector<std::pair<std::string, std::string>> pair_list_arg(const Json& args,
                                                               std::string_view key);
const Json::object_t& object_arg(const Json& args, std::string_view key);
const Json& any_arg(const Json& args, std::string_view key);
// Whole and WholeOrNull; nothing for null or a missing optional argument.
std::optional<std::uint64_t> whole_arg(const Json& args, std::string_view key);
// An Input's path as the command line gave it, and its text.
const std::string& input_path(const Json& args, std::string_view key);
const std::string& input_text(const Json& args, std::string_view key);
// True when the member is there (an optional argument that was given).
bool has_arg(const Json& args, std::string_view key);

// A value of the library's JSON as a reply (objects in the byte order of their
// keys). A reply's text is write_lossy_json's, which never fails.
OrderedJson reply_value(const Json& value);
// Adds the member `key` at the end of `record` without looking for one of the
// same name, which a record of many members would pay for on every add; the
// caller knows the key is new (it comes from a map, say).
void add_new_member(OrderedJson& record, std::string key, OrderedJson value);

}  // namespace vesk::app
