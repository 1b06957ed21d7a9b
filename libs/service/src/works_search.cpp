/*
 * Answers work searches over a library state: q is cut into lowercase words, and a work matches
 * when each word occurs in its search text, built from author and editor names, year, title and
 * container. One path scans every work, sorts by author then year and cuts to the limit; the other
 * walks a SearchIndex already in that order and stops at the limit. Both then put the works named
 * in ids first.
 */
#include "vesk/service/works_search.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/csl_item.hpp"
#include "vesk/service/search_index.hpp"

namespace vesk::service {
namespace {

// Used when limit is absent or unreadable; kMaxLimit caps any larger request.
constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 500;

// Reads a text member by reference, without copying; summaries from work_summary hold all six
// members as texts.
const std::string& text_member(const Json& summary, const char* name) {
  return summary.at(name).get_ref<const std::string&>();
}

// The family, given and literal names of the CSL name list `name`, when they are texts.
void add_name_parts(const Json::object_t& csl, const char* name, std::vector<std::string>& parts) {
  // A missing list, a non-array value, a non-object person or a non-text part is skipped; for
  // example, a person with family Lee and given Ann adds Lee then Ann.
  auto list = csl.find(name);
  if (list == csl.end() || !list->second.is_array()) return;
  for (const Json& person : list->second) {
    if (!person.is_object()) continue;
    for (const char* part : {"family", "given", "literal"}) {
      auto value = person.find(part);
      if (value != person.end() && value->is_string()) parts.push_back(value->get<std::string>());
    }
  }
}

// The summary of `id`'s work when it is live, else nothing.
std::optional<Json> live_summary(const cite::LibraryState& state, const std::string& id) {
  auto work = cite::work_to_csl(state, id);
  if (!work || work->deleted) return std::nullopt;
  return work_summary(work->fields, id);
}

// Each piece of ids is resolved through merges, so ids a,b with b merged into a yield a once, and
// a piece for which summary_of gives nothing is dropped. The rest of found follows without the
// chosen works, so the result can exceed the limit by the number chosen.
template <class Summary>
Json::array_t chosen_first(const cite::LibraryState& state,
                           const std::map<std::string, std::string>& query, Json::array_t found,
                           Summary summary_of) {
  auto ids = query.find("ids");
  if (ids == query.end()) return found;
  // The chosen works come first, outside the limit and whatever q says.
  Json::array_t first;
  std::set<std::string, std::less<>> chosen;
  std::string_view rest = ids->second;
  // more says whether a comma remains: for x,y the first pass takes x and leaves y, and the second
  // finds no comma, takes y and empties rest. An empty ids value still gives one empty piece.
  for (bool more = true; more;) {
    const std::size_t comma = rest.find(',');
    more = comma != rest.npos;
    const std::string piece(rest.substr(0, comma));
    rest.remove_prefix(more ? comma + 1 : rest.size());
    std::string resolved = cite::resolve_work_id(state, piece);
    if (chosen.contains(resolved)) continue;
    if (auto summary = summary_of(resolved)) {
      first.push_back(std::move(*summary));
      chosen.insert(std::move(resolved));
    }
  }
  for (Json& summary : found) {
    if (!chosen.contains(text_member(summary, "id"))) first.push_back(std::move(summary));
  }
  return first;
}

}  // namespace

// The author label and year are computed once and reused for the inline label.
Json work_summary(const Json::object_t& csl, std::string_view id) {
  const std::string author = cite::author_label(csl);
  const std::string year = cite::work_year(csl);
  return Json::object({{"author", author},
                       {"container", cite::plain_text(cite::field_text(csl, "container-title"))},
                       {"id", std::string(id)},
                       {"inline", cite::citation_label(author, year)},
                       {"title", cite::plain_text(cite::field_text(csl, "title"))},
                       {"year", year}});
}

// Splits on Unicode white space after lowercasing the whole query, so runs of spaces give no empty
// words: "  Smith  2020" gives smith and 2020, and an empty q gives no words.
std::vector<std::string> search_words(std::string_view q) {
  const std::string lower = unicode::to_lower(q);
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(lower, pos);
    if (unicode::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // Appends every byte of the character, so multi-byte characters stay whole.
      word.append(lower, start, pos - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Names are joined by single spaces, then year, title and container each follow a space even when
// empty: Lee, Ann, 2020, On X and no container give "lee ann 2020 on x " with a trailing space.
std::string work_search_text(const Json::object_t& csl, const Json& summary) {
  std::vector<std::string> parts;
  add_name_parts(csl, "author", parts);
  add_name_parts(csl, "editor", parts);
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  for (const char* member : {"year", "title", "container"}) {
    text += ' ';
    text += text_member(summary, member);
  }
  return unicode::to_lower(text);
}

// One leading plus is accepted; any other non-digit, a minus included, or a value too large for
// from_chars gives the default. 0 becomes 1 and 900 becomes 500.
std::uint64_t works_limit(const std::map<std::string, std::string>& query) {
  auto found = query.find("limit");
  if (found == query.end()) return kDefaultLimit;
  std::string_view text = found->second;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultLimit;
  }
  std::uint64_t limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size()) return kDefaultLimit;
  return std::clamp<std::uint64_t>(limit, 1, kMaxLimit);
}

Json::array_t search_works(const cite::LibraryState& state,
                           const std::map<std::string, std::string>& query) {
  auto q = query.find("q");
  const std::vector<std::string> words = search_words(q == query.end() ? "" : q->second);

  Json::array_t found;
  for (const auto& [id, work] : state.works) {
    if (cite::resolve_work_id(state, id) != id) continue;  // merged into another
    auto view = cite::work_to_csl(state, id);
    if (!view || view->deleted) continue;
    Json summary = work_summary(view->fields, id);
    const std::string text = work_search_text(view->fields, summary);
    // With no words, all_of is true, so every live work matches.
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& word) { return text.find(word) != text.npos; })) {
      found.push_back(std::move(summary));
    }
  }
  // Stable: works equal in both keep ascending id order, the order of the scan.
  std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
    const std::string& author_a = text_member(a, "author");
    const std::string& author_b = text_member(b, "author");
    if (author_a != author_b) return author_a < author_b;
    return text_member(a, "year") < text_member(b, "year");
  });
  // Applied after the sort, so the limit keeps the first works in author and year order.
  const std::uint64_t limit = works_limit(query);
  if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
  return chosen_first(state, query, std::move(found),
                      [&](const std::string& id) { return live_summary(state, id); });
}

Json::array_t search_works(const SearchIndex& index, const cite::LibraryState& state,
                           const std::map<std::string, std::string>& query) {
  auto q = query.find("q");
  const std::vector<std::string> words = search_words(q == query.end() ? "" : q->second);
  const std::uint64_t limit = works_limit(query);
  // The index is in the order of the sort, so the search ends at the limit.
  Json::array_t found;
  index.each([&](const SearchIndex::Work& work) {
    if (std::all_of(words.begin(), words.end(), [&](const std::string& word) {
          return work.text.find(word) != work.text.npos;
        })) {
      found.push_back(work.summary());
    }
    // False once found reaches the limit, which ends the walk; with limit 1 it stops at the first
    // match.
    return found.size() < limit;
  });
  return chosen_first(state, query, std::move(found), [&](const std::string& id) {
    if (const SearchIndex::Work* work = index.find(id)) return std::optional<Json>(work->summary());
    // Only a work the index lists is live and known by its own id, but a group
    // known by an id that has no work still has a view.
    if (state.works.contains(id)) return std::optional<Json>();
    return live_summary(state, id);
  });
}

// library.search supplies the state together with an index brought up to it.
Handled handle_works(ServiceLibrary& library, const std::map<std::string, std::string>& query) {
  return library.search([&](const cite::LibraryState& state, const SearchIndex& index) -> Handled {
    return Json::object({{"works", search_works(index, state, query)}});
  });
}

}  // namespace vesk::service
