#pragma once

#include <string>
#include <vector>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/store/replay.hpp"

// The window's commands on the works the library proposes as duplicates: the
// list, and merging, keeping apart and splitting. The library core decides what
// is proposed and what a decision acts on; these only show and pass it on.
namespace vesk::app {

// Adds list_duplicates, merge_duplicates, split_merge and keep_separate.
void add_duplicate_commands(CommandTable& table);

// The bodies of the decisions, which vesk-core's table shares (LibraryBody):
// each passes its pairs or ids to the core and replies what the core gives,
// the number of pairs merged or whether anything was written.
Result<OrderedJson> merge_duplicates(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> split_merge(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> keep_separate(App& app, cite::HeldLibrary& library, const Json& args);

// One proposed pair as the window shows it.
struct DuplicatePair {
  WorkRow a;  // rows as the work list has them, joins included
  WorkRow b;
  std::vector<std::string> evidence;  // the kinds of the evidence, in the core's order
  bool strong = false;                // the two share an identifier

  bool operator==(const DuplicatePair&) const = default;
};

// The pairs the core proposes for `state`, a pair either of whose works has no
// view left out; strong pairs first, then by the lower-cased title of `a`
// (compared by bytes), ties in the order proposed.
std::vector<DuplicatePair> list_duplicate_pairs(const cite::LibraryState& state);
OrderedJson duplicate_pair_json(const DuplicatePair& pair);

}  // namespace vesk::app
