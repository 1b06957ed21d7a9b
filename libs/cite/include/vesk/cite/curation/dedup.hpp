#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// Duplicates: pairs of works that look like one work, found by the identity
// keys they share and by near titles of one first author, and the decisions
// about them: "pair" things whose relation is "same" or "distinct".
namespace vesk::cite {

// Two titles are near from this Dice coefficient of their folded word sets up.
inline constexpr double kNearTitleSimilarity = 0.72;
// Shorter titles are never compared by title.
inline constexpr std::size_t kMinTitleWords = 3;

// One proposed duplicate.
struct FoundPair {
  std::string a;  // the smaller id by bytes
  std::string b;
  // Every stored key both works hold, by kind then value, with keying 2; then
  // at most one "title-near" key.
  std::vector<Key> evidence;
  // The two share a real identifier: a key other than the title keys, counting
  // neither an ISBN of a part of a container nor an "arxiv" value of no arXiv shape.
  bool strong = false;

  friend bool operator==(const FoundPair&, const FoundPair&) = default;
};

// The pairs of live representatives that share a stored key, or whose first
// authors fold alike and whose titles are near, with no standing "distinct"
// decision; ascending by (a, b). Never fails.
std::vector<FoundPair> find_duplicates(const LibraryState& state);

// What find_duplicates finds, kept beside a state that changes in steps: the
// live representatives' keys and titles and the pairs they make before any
// decision, each step taking again only the works whose views it may have
// changed. The decisions are read from the state at each listing.
class DuplicateIndex {
 public:
  // Takes every work of `state` afresh.
  void rebuild(const LibraryState& state);
  // Takes again the works of `views`, the ids that may name a view that
  // differs from the one last taken (ViewChanges::views); `state` as it is now.
  void update(const LibraryState& state, const IdSet& views);
  // Forgets everything taken.
  void clear();

  // find_duplicates(state), `state` being the one last taken.
  std::vector<FoundPair> pairs(const LibraryState& state) const;

 private:
  struct Work {
    std::vector<std::pair<std::string, std::string>> keys;  // (kind, value), ascending, each once
    bool part_of_container = false;
    std::string author;              // the folded first author; empty when it is in no title block
    std::string folded;              // the folded title, when in a block
    std::vector<std::string> words;  // its distinct words, ascending

    friend bool operator==(const Work&, const Work&) = default;
  };
  struct Evidence {
    std::vector<Key> keys;
    bool strong = false;
  };
  // Two ids of works_, the smaller first.
  using Ids = std::pair<std::string_view, std::string_view>;

  // What the index keeps of `id`, or nothing when it is no live representative.
  static std::optional<Work> work_of(const LibraryState& state, const std::string& id);
  void take(const std::string& id, Work work);
  void forget(std::string_view id);
  // The works that share a key or a title block with `id`, without it.
  std::vector<std::string_view> partners(std::string_view id, const Work& work) const;
  // Keeps the pair of a and b, two ids of works_, when they make one.
  void judge(std::string_view a, std::string_view b);
  void set_strong(const Ids& ids, Evidence& evidence) const;

  std::map<std::string, Work, std::less<>> works_;  // the live representatives by id
  // The works that hold a key, and those of a folded first author, in id order.
  std::map<std::pair<std::string, std::string>, std::vector<std::string_view>> by_key_;
  std::map<std::string, std::vector<std::string_view>, std::less<>> by_author_;
  std::map<Ids, Evidence> pairs_;
};

// The kinds of the pair's evidence keys, in evidence order.
std::vector<std::string> collect_pair_rows(const FoundPair& pair);

// The Dice coefficient of the two titles' sets of folded words; 0 when either
// is empty, or when each holds a word with a digit that the other lacks.
double title_similarity(std::string_view title1, std::string_view title2);

// "a:b" with the smaller id first; fails when either id holds a ":", since a
// pair's id must split back at its first ":".
Result<std::string> pair_id(std::string_view a, std::string_view b);
// The two ids ordered by their bytes (a prefix is the smaller).
std::pair<std::string_view, std::string_view> ordered_pair(std::string_view a, std::string_view b);

// Adds the "relation", "evidence" (the kinds) and "keying" entries of the pair
// decision about a and b to `batch`. On failure nothing is added.
Result<void> add_relation_entries(Batch& batch, std::string_view a, std::string_view b,
                                  std::string_view relation, const std::vector<Key>& evidence);
// The same entries alone, stamped on from `clock`, which ends at the last stamp.
Result<std::vector<Entry>> relation_entries(Hlc& clock, std::uint64_t now, std::string_view a,
                                            std::string_view b, std::string_view relation,
                                            const std::vector<Key>& evidence);

// a's stored keys that match one of b's on kind and value, in a's order, with
// a's keying. A work without a view or readable keys has none.
std::vector<Key> shared_keys(const LibraryState& state, std::string_view a, std::string_view b);

// The live "distinct" decision about the groups of a and b (each mapped one
// step through the redirects), first in pair id order; null when none. The
// pointer lives as long as `state`.
const ReplayedEntity* distinct_decision(const LibraryState& state, std::string_view a,
                                        std::string_view b);
// True unless a "distinct" decision judged under keying 2 covers every kind
// of stored key the two works share now.
bool decision_still_open(const LibraryState& state, const FoundPair& pair);

}  // namespace vesk::cite
