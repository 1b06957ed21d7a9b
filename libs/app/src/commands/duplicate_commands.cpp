/*
 * Lists likely duplicate works and carries out the person's verdicts on them: merging pairs,
 * splitting a merge, or keeping two works apart. list_duplicate_pairs turns each pair
 * cite::find_duplicates reports into two display rows with their evidence. It drops any pair where
 * either work has no view, and puts strong pairs first, then sorts by the first work's lowercased
 * title. The three edits get the held library from in_open_library and turn the cite layer's
 * result into the reply.
 */
#include "vesk/app/commands/duplicate_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/rows/kept_duplicates.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/curation/merge.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::app {
namespace {

// The session keeps the keys' freshness and the pairs from one call to the
// next. The keys are brought up to date first, so the search sees every work
// as it stands; that refresh stays written whatever follows.
Result<std::string> list_duplicates(App& app, const Json&) {
  return with_open_library<std::string>(
      app, [&](cite::Session& session) { return kept_duplicates_text(session, app.now()); });
}

}  // namespace

// The reply is the count cite::merge_duplicates returns, sent as an unsigned integer.
Result<OrderedJson> merge_duplicates(App& app, cite::HeldLibrary& library, const Json& args) {
  auto merged = cite::merge_duplicates(library, pair_list_arg(args, "pairs"), app.now());
  if (!merged) return merged.error();
  return OrderedJson(static_cast<std::uint64_t>(*merged));
}

// The result of cite::split_merge is sent back as it is.
Result<OrderedJson> split_merge(App& app, cite::HeldLibrary& library, const Json& args) {
  auto split = cite::split_merge(library, text_arg(args, "a"), text_arg(args, "b"), app.now());
  if (!split) return split.error();
  return OrderedJson(*split);
}

Result<OrderedJson> keep_separate(App& app, cite::HeldLibrary& library, const Json& args) {
  auto kept = cite::keep_separate(library, text_arg(args, "a"), text_arg(args, "b"), app.now());
  if (!kept) return kept.error();
  return OrderedJson(*kept);
}

std::vector<DuplicatePair> list_duplicate_pairs(const cite::LibraryState& state) {
  // One WorkJoins is built from the state and reused to fill every row.
  WorkJoins joins(state);
  auto row = [&](const std::string& id) -> std::optional<WorkRow> {
    auto view = cite::work_to_csl(state, id);
    if (!view) return std::nullopt;
    WorkRow made = work_row(*view);
    joins.fill(made);
    return made;
  };
  std::vector<DuplicatePair> pairs;
  std::vector<std::string> titles;
  for (const cite::FoundPair& found : cite::find_duplicates(state)) {
    auto a = row(found.a);
    auto b = row(found.b);
    // A pair is left out when either work has no view, so a list can hold fewer pairs than
    // find_duplicates reported.
    if (!a || !b) continue;
    titles.push_back(unicode::to_lower(a->title));
    pairs.push_back({std::move(*a), std::move(*b), cite::collect_pair_rows(found), found.strong});
  }
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), 0);
  // Strength is compared before title: a strong pair titled "zeta" comes before a weak one titled
  // "alpha", and two strong pairs titled "Beta" and "alpha" are ordered alpha, Beta.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (pairs[x].strong != pairs[y].strong) return pairs[x].strong;
    return titles[x] < titles[y];
  });
  std::vector<DuplicatePair> sorted;
  sorted.reserve(pairs.size());
  for (std::size_t i : order) sorted.push_back(std::move(pairs[i]));
  return sorted;
}

OrderedJson duplicate_pair_json(const DuplicatePair& pair) {
  return {{"a", work_row_json(pair.a)},
          {"b", work_row_json(pair.b)},
          {"evidence", pair.evidence},
          {"strong", pair.strong}};
}

// The three edits are wrapped by in_open_library, which hands each one the held library.
void add_duplicate_commands(CommandTable& table) {
  table.add(written_command("list_duplicates", {}, &list_duplicates));
  table.add({"merge_duplicates", "", {pair_list("pairs")}, &in_open_library<&merge_duplicates>});
  table.add({"split_merge", "", {text("a"), text("b")}, &in_open_library<&split_merge>});
  table.add({"keep_separate", "", {text("a"), text("b")}, &in_open_library<&keep_separate>});
}

}  // namespace vesk::app
