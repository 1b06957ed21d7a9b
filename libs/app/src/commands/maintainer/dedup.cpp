// Duplicates: finding them, merging them, keeping them apart, and what a sync settles.
#include "vesk/cite/curation/dedup.hpp"
#include "commands/maintainer/maintainer.hpp"
#include "vesk/app/commands/duplicate_commands.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/curation/merge.hpp"

namespace vesk::app::maintainer {
namespace {

// Loads the library state and lists candidate pairs. Each pair gives its two work ids, the
// evidence keys converted through keys_to_json, and whether the match is strong.
Result<OrderedJson> find_duplicates(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  OrderedJson pairs = OrderedJson::array();
  for (const cite::FoundPair& pair : cite::find_duplicates(*state)) {
    pairs.push_back({{"a", pair.a},
                     {"b", pair.b},
                     {"evidence", reply_value(cite::keys_to_json(pair.evidence))},
                     {"strong", pair.strong}});
  }
  return pairs;
}

// Opens the library and settles it at the app's time. Each merge it reports is listed with the
// kept and folded ids, the title and the evidence.
Result<OrderedJson> settle_after_sync(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  auto merges = cite::settle_after_sync(*library, app.now());
  if (!merges) return merges.error();
  OrderedJson out = OrderedJson::array();
  for (const cite::SyncMerge& merge : *merges) {
    out.push_back({{"kept", merge.kept},
                   {"folded", merge.folded},
                   {"title", merge.title},
                   {"evidence", merge.evidence}});
  }
  return out;
}

}  // namespace

void add_dedup_commands(CommandTable& table) {
  table.add({"find-duplicates", "find-duplicates DIR", {text("dir")}, &find_duplicates});
  // The pairs are taken from the rest of argv as A:B operands, and the handler runs through
  // in_folder on merge_duplicates.
  table.add({"merge-duplicates",
             "merge-duplicates DIR A:B...",
             {text("dir"), pair_list("pairs").from(ArgvForm::RestPairs)},
             &in_folder<&merge_duplicates>});
  // keep-separate and split-merge take the same three arguments: the folder and two work ids.
  table.add({"keep-separate",
             "keep-separate DIR A B",
             {text("dir"), text("a"), text("b")},
             &in_folder<&keep_separate>});
  table.add({"split-merge",
             "split-merge DIR A B",
             {text("dir"), text("a"), text("b")},
             &in_folder<&split_merge>});
  table.add({"settle-after-sync", "settle-after-sync DIR", {text("dir")}, &settle_after_sync});
}

}  // namespace vesk::app::maintainer
