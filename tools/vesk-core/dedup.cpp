/*
 * Wraps duplicate detection and the merge decisions as subcommands. find-duplicates reads state
 * through library_folder and prints each found pair as a record. The commands that record
 * decisions open the library, pass context.now as the time and print what the operation returns.
 * keep-separate and split-merge share run_decision because their operations have the same
 * signature. settle-after-sync prints the merges it returns as records.
 */
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/curation/merge.hpp"

#include <iostream>

#include "command.hpp"
#include "record_json.hpp"

namespace vesk::core {
namespace {

// One record per found pair: the two work ids, the pair's evidence keys converted by keys_to_json,
// and the strong flag.
vesk::Result<std::string> found_pair_json(const cite::FoundPair& pair) {
  return RecordJson()
      .add("a", pair.a)
      .add("b", pair.b)
      .add("evidence", cite::keys_to_json(pair.evidence))
      .add("strong", pair.strong)
      .finish();
}

vesk::Result<std::string> sync_merge_json(const cite::SyncMerge& merge) {
  return RecordJson()
      .add("kept", merge.kept)
      .add("folded", merge.folded)
      .add("title", merge.title)
      .add("evidence", merge.evidence)
      .finish();
}

int run_find_duplicates(const Context&, const Args& args) {
  if (args.size() != 1) return usage("find-duplicates DIR");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  return print_record(records_json(cite::find_duplicates(*state), found_pair_json));
}

int run_merge_duplicates(const Context& context, const Args& args) {
  constexpr std::string_view kUsageText = "merge-duplicates DIR A:B...";
  if (args.empty()) return usage(kUsageText);
  // A pair splits at its first ":", as a pair's id does.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Pairs are parsed before the library is opened, so a malformed argument exits with usage and no
  // library is opened; an argument such as "a:b:c" splits into "a" and "b:c".
  for (auto it = args.begin() + 1; it != args.end(); ++it) {
    std::size_t colon = it->find(':');
    if (colon == std::string::npos) return usage(kUsageText);
    pairs.emplace_back(it->substr(0, colon), it->substr(colon + 1));
  }
  // With DIR alone the pair list is empty and is still passed to merge_duplicates.
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto count = cite::merge_duplicates(*library, pairs, context.now);
  if (!count) return fail(count.error());
  return print_json(*count);
}

using Decision = vesk::Result<bool> (*)(const cite::Library&, std::string_view, std::string_view,
                                        std::uint64_t);

// Requires exactly DIR and two ids, then opens the library and passes both ids and context.now to
// decide; the boolean it returns is printed as true or false.
int run_decision(const Context& context, const Args& args, std::string_view usage_text,
                 Decision decide) {
  if (args.size() != 3) return usage(usage_text);
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto written = decide(*library, args[1], args[2], context.now);
  if (!written) return fail(written.error());
  return print_json(*written);
}

int run_keep_separate(const Context& context, const Args& args) {
  return run_decision(context, args, "keep-separate DIR A B", &cite::keep_separate);
}

int run_split_merge(const Context& context, const Args& args) {
  return run_decision(context, args, "split-merge DIR A B", &cite::split_merge);
}

int run_settle_after_sync(const Context& context, const Args& args) {
  if (args.size() != 1) return usage("settle-after-sync DIR");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto merges = cite::settle_after_sync(*library, context.now);
  if (!merges) return fail(merges.error());
  return print_record(records_json(*merges, sync_merge_json));
}

const Command find_duplicates{"find-duplicates", "find-duplicates DIR", &run_find_duplicates};
const Command merge_duplicates{"merge-duplicates", "merge-duplicates DIR A:B...",
                               &run_merge_duplicates};
const Command keep_separate{"keep-separate", "keep-separate DIR A B", &run_keep_separate};
const Command split_merge{"split-merge", "split-merge DIR A B", &run_split_merge};
const Command settle_after_sync{"settle-after-sync", "settle-after-sync DIR",
                                &run_settle_after_sync};

}  // namespace
}  // namespace vesk::core
