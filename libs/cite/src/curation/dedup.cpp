#include "vesk/cite/curation/dedup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "vesk/cite/curation/works.hpp"

namespace vesk::cite {
namespace {

// The distinct folded words of a title, sorted by bytes.
using Words = std::vector<std::string>;

Words words_of(const std::string& folded) {
  Words words;
  std::size_t begin = 0;
  while (begin < folded.size()) {
    std::size_t end = folded.find(' ', begin);
    if (end == std::string::npos) end = folded.size();
    if (end > begin) words.push_back(folded.substr(begin, end - begin));
    begin = end + 1;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool has_ascii_digit(const std::string& word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double dice(std::size_t shared, std::size_t n1, std::size_t n2) {
  return 2.0 * static_cast<double>(shared) / static_cast<double>(n1 + n2);
}

double similarity(const Words& w1, const Words& w2) {
  if (w1.empty() || w2.empty()) return 0.0;
  std::size_t shared = 0;
  bool number1 = false;  // w1 has a word with a digit that w2 lacks
  bool number2 = false;
  std::size_t i = 0, j = 0;
  while (i < w1.size() || j < w2.size()) {
    if (j == w2.size() || (i < w1.size() && w1[i] < w2[j])) {
      if (has_ascii_digit(w1[i++])) number1 = true;
    } else if (i == w1.size() || w2[j] < w1[i]) {
      if (has_ascii_digit(w2[j++])) number2 = true;
    } else {
      ++shared, ++i, ++j;
    }
  }
  // "Results 2019" and "Results 2020" are two works, whatever else they share.
  if (number1 && number2) return 0.0;
  return dice(shared, w1.size(), w2.size());
}

std::size_t word_count(const std::string& folded) {
  return folded.empty() ? 0 : 1 + std::count(folded.begin(), folded.end(), ' ');
}

bool is_title_kind(std::string_view kind) {
  return kind == "title-near" || kind == "title-author" || kind == "title-year-author";
}

// A key that names the work itself. An ISBN of a chapter, a paper or an
// article names its book or volume, and an "arxiv" value of no arXiv shape (a report number, an
// eprint id of another service) names nothing; older versions stored both.
bool is_real_identifier(const Key& key, bool part_of_container) {
  if (is_title_kind(key.kind)) return false;
  if (key.kind == "isbn" && part_of_container) return false;
  if (key.kind == "arxiv" && !is_arxiv_identifier(key.value)) return false;
  return true;
}

// The two halves of a live "distinct" decision, each mapped one step through
// the redirects and then ordered; nothing for any other pair thing.
std::optional<std::pair<std::string, std::string>> distinct_halves(const LibraryState& state,
                                                                   const ReplayedEntity& pair) {
  if (pair.deleted || pair.fields().empty()) return std::nullopt;
  auto relation = entity_text(pair, "relation");
  if (!relation || *relation != "distinct") return std::nullopt;
  std::size_t colon = pair.id.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string a = resolve_work_id(state, std::string_view(pair.id).substr(0, colon));
  std::string b = resolve_work_id(state, std::string_view(pair.id).substr(colon + 1));
  if (b < a) std::swap(a, b);
  return std::make_pair(std::move(a), std::move(b));
}

std::pair<std::string, std::string> mapped_pair(const LibraryState& state, std::string_view a,
                                                std::string_view b) {
  std::string x = resolve_work_id(state, a);
  std::string y = resolve_work_id(state, b);
  if (y < x) std::swap(x, y);
  return {std::move(x), std::move(y)};
}

// d is the distinct decision about a and b, or null.
bool still_open(const LibraryState& state, const ReplayedEntity* d, std::string_view a,
                std::string_view b) {
  if (d == nullptr) return true;
  // A decision judged under another key scheme is looked at again.
  const auto keying = entity_field(*d, "keying");
  if (!keying) return true;
  bool whole = keying->is_number_unsigned() ||
               (keying->is_number_integer() && keying->get<std::int64_t>() >= 0);
  if (!whole || static_cast<std::uint32_t>(keying->get<std::uint64_t>()) != kKeying) return true;

  std::set<std::string, std::less<>> recorded;
  if (const auto evidence = entity_field(*d, "evidence"); evidence && evidence->is_array()) {
    for (const Json& kind : *evidence) {
      if (kind.is_string()) recorded.insert(kind.get<std::string>());
    }
  }
  for (const std::string& kind : shared_key_kinds(state, a, b)) {
    if (!recorded.contains(kind)) return true;  // evidence has appeared since the decision
  }
  return false;
}

// A live work as duplicate finding sees it.
struct Candidate {
  const ReplayedEntity* work;  // the work itself, when it is in no group
  const EntityState* view;     // else its group's view
  bool part_of_container = false;
  std::vector<Key> keys;  // empty when the stored list is unreadable

  const std::string& id() const { return view != nullptr ? view->id : work->id; }
};

std::optional<Json> candidate_field(const Candidate& c, std::string_view name) {
  if (c.view == nullptr) return entity_field(*c.work, name);
  const Json* value = entity_field(*c.view, name);
  return value != nullptr ? std::optional<Json>(*value) : std::nullopt;
}

// The candidate `id` (a work of `state`) makes, or nothing when it is not a
// live representative; the view of a group goes to `group_views`.
std::optional<Candidate> candidate(const LibraryState& state, const std::string& id,
                                   const ReplayedEntity& work,
                                   std::deque<EntityState>& group_views) {
  if (resolve_work_id(state, id) != id) return std::nullopt;
  Candidate c{&work, nullptr, false, {}};
  // The view of a work in no group is the work itself; only groups need one built.
  if (state.redirects.contains(id)) {
    auto view = work_to_csl(state, id);
    if (!view) return std::nullopt;
    c.view = &group_views.emplace_back(std::move(*view));
    if (c.view->deleted || c.view->fields.empty()) return std::nullopt;
  } else if (work.deleted || work.fields().empty()) {
    return std::nullopt;
  }
  const auto type = candidate_field(c, "type");
  c.part_of_container = !is_whole_publication(type ? &*type : nullptr);
  if (const auto stored = candidate_field(c, "keys"); stored && stored->is_array()) {
    if (auto keys = keys_from_json(*stored)) c.keys = std::move(keys).value();
  }
  return c;
}

// The folded first author and folded title by which a candidate's title is
// compared with the others of its author; an empty author when it is not.
std::pair<std::string, std::string> title_block(const Candidate& c) {
  const auto title = candidate_field(c, "title");
  const auto authors = candidate_field(c, "author");
  if (!title || !title->is_string() || !authors || !authors->is_array() || authors->empty()) {
    return {};
  }
  std::string folded = fold_text(title->get_ref<const std::string&>());
  if (word_count(folded) < kMinTitleWords) return {};
  auto name = first_author_name(authors->front());
  if (!name) return {};
  return {fold_text(*name), std::move(folded)};
}

bool is_strong(const std::vector<Key>& evidence, bool part_of_container) {
  return std::any_of(evidence.begin(), evidence.end(),
                     [&](const Key& k) { return is_real_identifier(k, part_of_container); });
}

bool has_near_key(const std::vector<Key>& evidence) {
  return std::any_of(evidence.begin(), evidence.end(),
                     [](const Key& k) { return k.kind == "title-near"; });
}

Key near_key(const std::string& folded1, const std::string& folded2) {
  const auto& [low, high] = std::minmax(folded1, folded2);
  return Key{"title-near", low + "|" + high, kKeying};
}

// Every decision once, the first in pair id order for each two groups.
std::map<std::pair<std::string, std::string>, const ReplayedEntity*> decisions_of(
    const LibraryState& state) {
  std::map<std::pair<std::string, std::string>, const ReplayedEntity*> decisions;
  for (const auto& [id, pair] : state.pairs) {
    if (auto halves = distinct_halves(state, pair))
      decisions.try_emplace(std::move(*halves), &pair);
  }
  return decisions;
}

// A work in a title block.
struct Titled {
  std::size_t work;
  std::string folded;
  Words words;
};

bool near_enough(const Words& x, const Words& y) {
  // The shared words are at most the smaller set, so sets whose sizes differ
  // too much never reach the threshold.
  std::size_t fewer = std::min(x.size(), y.size());
  if (dice(fewer, x.size(), y.size()) < kNearTitleSimilarity) return false;
  return similarity(x, y) >= kNearTitleSimilarity;
}

bool near_enough(const Titled& x, const Titled& y) { return near_enough(x.words, y.words); }

// Blocks up to this size compare every two titles; larger ones (a prolific
// first author) first find the pairs that can reach the threshold.
constexpr std::size_t kSmallBlock = 32;

// Calls near(x, y) for every two titles x before y of the block whose
// similarity reaches the threshold, in no particular order.
//
// Large blocks use prefix filtering, which finds exactly the same pairs: with
// the words of every title ranked in one order (rarest first), two sets that
// share at least o words share a word among the first |X| - o + 1 of each. A
// near pair shares at least t/(2-t) of the words of each title (t the
// threshold), so only titles whose prefixes of that length meet are compared.
template <class Near>
void each_near_title(const std::vector<Titled>& block, Near near) {
  if (block.size() <= kSmallBlock) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      for (std::size_t j = i + 1; j < block.size(); ++j) {
        if (near_enough(block[i], block[j])) near(block[i], block[j]);
      }
    }
    return;
  }
  std::unordered_map<std::string_view, std::size_t> frequency;
  for (const Titled& t : block) {
    for (const std::string& w : t.words) ++frequency[w];
  }
  std::vector<std::pair<std::size_t, std::string_view>> order;
  order.reserve(frequency.size());
  for (const auto& [w, n] : frequency) order.emplace_back(n, w);
  std::sort(order.begin(), order.end());
  std::unordered_map<std::string_view, std::size_t> rank;
  for (std::size_t r = 0; r < order.size(); ++r) rank.emplace(order[r].second, r);

  std::vector<std::vector<std::size_t>> postings(order.size());
  std::vector<std::size_t> seen(block.size(), block.size());
  std::vector<std::size_t> ranks;
  std::vector<std::size_t> compare;
  for (std::size_t j = 0; j < block.size(); ++j) {
    ranks.clear();
    for (const std::string& w : block[j].words) ranks.push_back(rank.at(w));
    std::sort(ranks.begin(), ranks.end());
    const double n = static_cast<double>(ranks.size());
    // Rounded down a little so the prefix is never too short.
    auto overlap = static_cast<std::size_t>(
        std::ceil(kNearTitleSimilarity * n / (2.0 - kNearTitleSimilarity) - 1e-9));
    overlap = std::clamp<std::size_t>(overlap, 1, ranks.size());
    const std::size_t prefix = ranks.size() - overlap + 1;
    compare.clear();
    for (std::size_t k = 0; k < prefix; ++k) {
      for (std::size_t i : postings[ranks[k]]) {
        if (seen[i] != j) {
          seen[i] = j;
          compare.push_back(i);
        }
      }
      postings[ranks[k]].push_back(j);
    }
    for (std::size_t i : compare) {
      if (near_enough(block[i], block[j])) near(block[i], block[j]);
    }
  }
}

}  // namespace

std::vector<std::string> collect_pair_rows(const FoundPair& pair) {
  std::vector<std::string> kinds;
  kinds.reserve(pair.evidence.size());
  for (const Key& key : pair.evidence) kinds.push_back(key.kind);
  return kinds;
}

double title_similarity(std::string_view title1, std::string_view title2) {
  return similarity(words_of(fold_text(title1)), words_of(fold_text(title2)));
}

Result<std::string> pair_id(std::string_view a, std::string_view b) {
  for (std::string_view id : {a, b}) {
    if (id.find(':') != std::string_view::npos) {
      return CiteError::message(std::string(id) +
                                " has a colon in it, and a pair's id is two work ids with one "
                                "between them");
    }
  }
  auto [first, second] = ordered_pair(a, b);
  std::string id;
  id.reserve(first.size() + 1 + second.size());
  id.append(first).append(":").append(second);
  return id;
}

std::pair<std::string_view, std::string_view> ordered_pair(std::string_view a, std::string_view b) {
  if (b < a) return {b, a};
  return {a, b};
}

Result<void> add_relation_entries(Batch& batch, std::string_view a, std::string_view b,
                                  std::string_view relation, const std::vector<Key>& evidence) {
  auto id = pair_id(a, b);
  if (!id) return std::move(id).error();
  Json kinds = Json::array();
  for (const Key& key : evidence) kinds.push_back(key.kind);
  batch.add(kPair, *id, "relation", std::string(relation));
  batch.add(kPair, *id, "evidence", std::move(kinds));
  batch.add(kPair, *id, "keying", kKeying);
  return {};
}

Result<std::vector<Entry>> relation_entries(Hlc& clock, std::uint64_t now, std::string_view a,
                                            std::string_view b, std::string_view relation,
                                            const std::vector<Key>& evidence) {
  Batch batch = Batch::after(clock, now);
  if (auto added = add_relation_entries(batch, a, b, relation, evidence); !added) {
    return std::move(added).error();
  }
  clock = batch.clock;
  return std::move(batch.entries);
}

std::vector<Key> shared_keys(const LibraryState& state, std::string_view a, std::string_view b) {
  auto keys_of = [&](std::string_view id) -> std::vector<Key> {
    auto view = work_to_csl(state, id);
    if (!view) return {};
    return record_keys(std::move(*view)).value_or(std::vector<Key>{});
  };
  std::vector<Key> ka = keys_of(a);
  const std::vector<Key> kb = keys_of(b);
  std::vector<Key> shared;
  for (Key& key : ka) {
    if (std::any_of(kb.begin(), kb.end(), [&](const Key& k) { return keys_match(key, k); })) {
      shared.push_back(std::move(key));
    }
  }
  return shared;
}

const ReplayedEntity* distinct_decision(const LibraryState& state, std::string_view a,
                                        std::string_view b) {
  const auto wanted = mapped_pair(state, a, b);
  for (const auto& [id, pair] : state.pairs) {
    if (distinct_halves(state, pair) == wanted) return &pair;
  }
  return nullptr;
}

bool decision_still_open(const LibraryState& state, const FoundPair& pair) {
  return still_open(state, distinct_decision(state, pair.a, pair.b), pair.a, pair.b);
}

std::vector<FoundPair> find_duplicates(const LibraryState& state) {
  // Live representatives in id order; a position stands for its id, so ordering
  // positions orders ids.
  std::deque<EntityState> group_views;  // stable addresses for the views built
  std::vector<Candidate> works;
  for (const auto& [id, work] : state.works) {
    if (auto c = candidate(state, id, work, group_views)) works.push_back(std::move(*c));
  }

  using Positions = std::pair<std::size_t, std::size_t>;
  std::map<Positions, std::vector<Key>> candidates;

  // The key index as one sorted list of (kind, value, position): each run of one
  // (kind, value) lists its works in id order.
  struct Indexed {
    std::string_view kind, value;
    std::size_t work;
    auto operator<=>(const Indexed&) const = default;
  };
  std::vector<Indexed> index;
  for (std::size_t i = 0; i < works.size(); ++i) {
    for (const Key& key : works[i].keys) index.push_back(Indexed{key.kind, key.value, i});
  }
  std::sort(index.begin(), index.end());
  index.erase(std::unique(index.begin(), index.end()), index.end());
  for (std::size_t run = 0, end = 0; run < index.size(); run = end) {
    end = run + 1;
    while (end < index.size() && index[end].kind == index[run].kind &&
           index[end].value == index[run].value) {
      ++end;
    }
    for (std::size_t i = run; i < end; ++i) {
      for (std::size_t j = i + 1; j < end; ++j) {
        // Runs are distinct (kind, value)s, so no pair gets one twice.
        candidates[{index[i].work, index[j].work}].push_back(
            Key{std::string(index[run].kind), std::string(index[run].value), kKeying});
      }
    }
  }

  std::map<std::string, std::vector<Titled>> blocks;
  for (std::size_t i = 0; i < works.size(); ++i) {
    auto [author, folded] = title_block(works[i]);
    if (author.empty()) continue;
    Words words = words_of(folded);
    blocks[std::move(author)].push_back(Titled{i, std::move(folded), std::move(words)});
  }

  std::map<Positions, Key> near;
  for (const auto& [author, block] : blocks) {
    each_near_title(block, [&](const Titled& x, const Titled& y) {
      near.try_emplace(Positions{x.work, y.work}, near_key(x.folded, y.folded));
    });
  }
  for (auto& [positions, key] : near) {
    auto& evidence = candidates[positions];
    if (!has_near_key(evidence)) evidence.push_back(std::move(key));
  }

  const auto decisions = decisions_of(state);

  std::vector<FoundPair> found;
  for (auto& [positions, evidence] : candidates) {
    const Candidate& x = works[positions.first];
    const Candidate& y = works[positions.second];
    auto d = decisions.find(mapped_pair(state, x.id(), y.id()));
    if (!still_open(state, d == decisions.end() ? nullptr : d->second, x.id(), y.id())) {
      continue;
    }
    bool strong = is_strong(evidence, x.part_of_container || y.part_of_container);
    found.push_back(FoundPair{x.id(), y.id(), std::move(evidence), strong});
  }
  return found;
}

namespace {

void insert_in_order(std::vector<std::string_view>& ids, std::string_view id) {
  ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
}

void erase_in_order(std::vector<std::string_view>& ids, std::string_view id) {
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it != ids.end() && *it == id) ids.erase(it);
}

// Past this many views a step is taken as a new start: one search over every
// work costs less than that many searches around one work each.
constexpr std::size_t kManyViews = 512;

}  // namespace

void DuplicateIndex::clear() {
  pairs_.clear();
  by_key_.clear();
  by_author_.clear();
  works_.clear();
}

void DuplicateIndex::rebuild(const LibraryState& state) {
  clear();
  for (const auto& [id, entity] : state.works) {
    if (auto work = work_of(state, id)) take(id, std::move(*work));
  }
  // As find_duplicates gathers the evidence: the shared keys by kind then
  // value, then a near title.
  for (const auto& [key, ids] : by_key_) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t j = i + 1; j < ids.size(); ++j) {
        pairs_[Ids{ids[i], ids[j]}].keys.push_back(Key{key.first, key.second, kKeying});
      }
    }
  }
  for (const auto& entry : by_author_) {
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    const auto& ids = entry.second;
    std::vector<Titled> block;
    block.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Work& work = works_.find(ids[i])->second;
      block.push_back(Titled{i, work.folded, work.words});
    }
    each_near_title(block, [&](const Titled& x, const Titled& y) {
      Evidence& evidence = pairs_[Ids{ids[x.work], ids[y.work]}];
      if (!has_near_key(evidence.keys)) evidence.keys.push_back(near_key(x.folded, y.folded));
    });
  }
  for (auto& [ids, evidence] : pairs_) set_strong(ids, evidence);
}

void DuplicateIndex::update(const LibraryState& state, const IdSet& views) {
  if (views.size() > kManyViews && views.size() * 4 > works_.size()) {
    rebuild(state);
    return;
  }
  // A pair is made of its two works alone: one whose keys and title stand as
  // they were keeps its pairs, but for those of works that changed.
  std::vector<std::pair<const std::string*, std::optional<Work>>> changed;
  for (const std::string& id : views) {
    std::optional<Work> work = work_of(state, id);
    auto kept = works_.find(id);
    if (kept == works_.end() ? !work : work && kept->second == *work) continue;
    changed.emplace_back(&id, std::move(work));
  }
  for (const auto& [id, work] : changed) forget(*id);
  for (auto& [id, work] : changed) {
    if (work) take(*id, std::move(*work));
  }
  for (const auto& [id, work] : changed) {
    auto taken = works_.find(*id);
    if (taken == works_.end()) continue;
    for (std::string_view other : partners(taken->first, taken->second)) {
      judge(taken->first, other);
    }
  }
}

std::optional<DuplicateIndex::Work> DuplicateIndex::work_of(const LibraryState& state,
                                                            const std::string& id) {
  auto found = state.works.find(id);
  if (found == state.works.end()) return std::nullopt;
  std::deque<EntityState> group_views;
  auto c = candidate(state, id, found->second, group_views);
  if (!c) return std::nullopt;
  Work work;
  for (Key& key : c->keys) work.keys.emplace_back(std::move(key.kind), std::move(key.value));
  std::sort(work.keys.begin(), work.keys.end());
  work.keys.erase(std::unique(work.keys.begin(), work.keys.end()), work.keys.end());
  work.part_of_container = c->part_of_container;
  auto [author, folded] = title_block(*c);
  if (!author.empty()) {
    work.author = std::move(author);
    work.folded = std::move(folded);
    work.words = words_of(work.folded);
  }
  return work;
}

void DuplicateIndex::take(const std::string& id, Work work) {
  auto [it, made] = works_.insert_or_assign(id, std::move(work));
  const std::string_view taken = it->first;
  for (const auto& key : it->second.keys) insert_in_order(by_key_[key], taken);
  if (!it->second.author.empty()) insert_in_order(by_author_[it->second.author], taken);
}

void DuplicateIndex::forget(std::string_view id) {
  auto it = works_.find(id);
  if (it == works_.end()) return;
  const std::string_view taken = it->first;
  for (std::string_view other : partners(taken, it->second)) {
    pairs_.erase(other < taken ? Ids{other, taken} : Ids{taken, other});
  }
  for (const auto& key : it->second.keys) {
    auto holders = by_key_.find(key);
    erase_in_order(holders->second, taken);
    if (holders->second.empty()) by_key_.erase(holders);
  }
  if (!it->second.author.empty()) {
    auto block = by_author_.find(it->second.author);
    erase_in_order(block->second, taken);
    if (block->second.empty()) by_author_.erase(block);
  }
  works_.erase(it);
}

std::vector<std::string_view> DuplicateIndex::partners(std::string_view id,
                                                       const Work& work) const {
  std::vector<std::string_view> others;
  for (const auto& key : work.keys) {
    if (auto holders = by_key_.find(key); holders != by_key_.end()) {
      others.insert(others.end(), holders->second.begin(), holders->second.end());
    }
  }
  if (!work.author.empty()) {
    if (auto block = by_author_.find(work.author); block != by_author_.end()) {
      others.insert(others.end(), block->second.begin(), block->second.end());
    }
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  others.erase(std::remove(others.begin(), others.end(), id), others.end());
  return others;
}

void DuplicateIndex::judge(std::string_view a, std::string_view b) {
  const Ids ids = b < a ? Ids{b, a} : Ids{a, b};
  const Work& x = works_.find(ids.first)->second;
  const Work& y = works_.find(ids.second)->second;
  Evidence evidence;
  auto i = x.keys.begin();
  auto j = y.keys.begin();
  while (i != x.keys.end() && j != y.keys.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      evidence.keys.push_back(Key{i->first, i->second, kKeying});
      ++i, ++j;
    }
  }
  if (!x.author.empty() && x.author == y.author && near_enough(x.words, y.words) &&
      !has_near_key(evidence.keys)) {
    evidence.keys.push_back(near_key(x.folded, y.folded));
  }
  // The pairs of a work that changed were all forgotten first.
  if (evidence.keys.empty()) return;
  set_strong(ids, evidence);
  pairs_.insert_or_assign(ids, std::move(evidence));
}

void DuplicateIndex::set_strong(const Ids& ids, Evidence& evidence) const {
  const bool part = works_.find(ids.first)->second.part_of_container ||
                    works_.find(ids.second)->second.part_of_container;
  evidence.strong = is_strong(evidence.keys, part);
}

std::vector<FoundPair> DuplicateIndex::pairs(const LibraryState& state) const {
  const auto decisions = decisions_of(state);
  std::vector<FoundPair> found;
  for (const auto& [ids, evidence] : pairs_) {
    auto d = decisions.find(mapped_pair(state, ids.first, ids.second));
    if (!still_open(state, d == decisions.end() ? nullptr : d->second, ids.first, ids.second)) {
      continue;
    }
    found.push_back(
        FoundPair{std::string(ids.first), std::string(ids.second), evidence.keys, evidence.strong});
  }
  return found;
}

}  // namespace vesk::cite
