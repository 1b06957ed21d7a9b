/*
 * Derives identity keys from a CSL item and reads and writes keys as JSON. The keys are a
 * normalised DOI, an arXiv id, an ISBN for whole publications, and folded title/year/author texts;
 * the JSON is either an object or a [kind, value, keying] array. merge_keys combines a work's
 * stored keys with freshly derived ones. add_stale_keys_entries and refresh_keys write the merged
 * list back to group representatives whose list is out of date. work_keys maps each (kind, value)
 * of a live work's stored list to its group's id, and shared_key_kinds compares two works' stored
 * lists. fold_text is the shared normaliser: marks are removed, letters lower-cased and
 * non-alphanumeric runs reduced to one space.
 */
#include "vesk/cite/curation/identity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/doi.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/csl_item.hpp"

namespace vesk::cite {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Returns a pointer into `item`, or null when the member is absent. The pointer is valid only
// while `item` lives.
const Json* member(const Json::object_t& item, std::string_view name) {
  auto it = item.find(name);
  return it == item.end() ? nullptr : &it->second;
}

const std::string* text_member(const Json::object_t& item, std::string_view name) {
  const Json* v = member(item, name);
  // A member that is not a string is treated the same as a missing one.
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

CiteError bad_key(std::string_view why) {
  return CiteError::json("invalid identity key: " + std::string(why));
}

Result<std::uint32_t> read_keying(const Json& v) {
  // Both unsigned and non-negative signed JSON numbers are accepted. -1 and 4294967296 are
  // rejected, and so is any non-integer.
  bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > UINT32_MAX) {
    return bad_key("the keying must be a whole number from 0 to 4294967295");
  }
  return v.get<std::uint32_t>();
}

// Marks that decomposition splits off letters and that a comparison ignores;
// any other combining mark that is not Alphabetic separates words.
bool is_dropped_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

bool is_alphanumeric(char32_t c) {
  // ASCII is classified directly. Everything else depends on the unicode predicates.
  if (c < 0x80)
    return is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c));
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// Lower-cases one character on its own, so no context rule (final sigma) applies.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    char a = static_cast<char>(c);
    // Only 'A' to 'Z' change; other ASCII characters pass through unchanged.
    out += (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
    return;
  }
  std::string one;
  unicode::append_char(one, c);
  out += unicode::to_lower(one);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t word_count(std::string_view folded) {
  // fold_text output has exactly one space between words and none at either end, so words = spaces
  // + 1. For example, "a b c" gives 3.
  return folded.empty() ? 0 : 1 + std::count(folded.begin(), folded.end(), ' ');
}

// The folded name of the item's first author, when it folds to something.
std::optional<std::string> folded_first_author(const Json::object_t& item) {
  const Json* authors = member(item, "author");
  if (authors == nullptr || !authors->is_array() || authors->empty()) return std::nullopt;
  // Only the first author is consulted.
  auto name = first_author_name(authors->front());
  if (!name) return std::nullopt;
  std::string folded = fold_text(*name);
  if (folded.empty()) return std::nullopt;
  return folded;
}

std::optional<std::int64_t> issued_year(const Json::object_t& item) {
  const Json* issued = member(item, "issued");
  if (issued == nullptr || !issued->is_object()) return std::nullopt;
  auto parts = issued->find("date-parts");
  if (parts == issued->end() || !parts->is_array() || parts->empty()) return std::nullopt;
  const Json& first = parts->front();
  if (!first.is_array() || first.empty()) return std::nullopt;
  const Json& year = first.front();
  if (year.is_number_unsigned()) {
    // Unsigned years above INT64_MAX give nullopt, while negative signed years are kept.
    if (year.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(year.get<std::uint64_t>());
  }
  if (year.is_number_integer()) return year.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Keying is ignored, so keys made under different keyings still match when kind and value agree.
bool keys_match(const Key& a, const Key& b) { return a.kind == b.kind && a.value == b.value; }

Json key_to_json(const Key& key) {
  // Always writes the object form with all three fields, even though the array form is also read.
  return Json::object({{"kind", key.kind}, {"value", key.value}, {"keying", key.keying}});
}

Result<Key> key_from_json(const Json& value) {
  // When "keying" is absent, the key keeps the default keying from Key's declaration.
  Key key;
  if (value.is_object()) {
    auto kind = value.find("kind");
    auto text = value.find("value");
    // Errors are checked in this order: missing `kind` is reported before missing `value`, and
    // both before wrong types.
    if (kind == value.end()) return bad_key("missing field `kind`");
    if (text == value.end()) return bad_key("missing field `value`");
    if (!kind->is_string() || !text->is_string()) return bad_key("kind and value must be texts");
    key.kind = kind->get<std::string>();
    key.value = text->get<std::string>();
    if (auto keying = value.find("keying"); keying != value.end()) {
      auto read = read_keying(*keying);
      if (!read) return std::move(read).error();
      key.keying = *read;
    }
    return key;
  }
  if (value.is_array()) {
    // The array form is [kind, value] or [kind, value, keying].
    if (value.size() < 2 || value.size() > 3) return bad_key("an array of 2 or 3 elements");
    if (!value[0].is_string() || !value[1].is_string()) {
      return bad_key("kind and value must be texts");
    }
    key.kind = value[0].get<std::string>();
    key.value = value[1].get<std::string>();
    if (value.size() == 3) {
      auto read = read_keying(value[2]);
      if (!read) return std::move(read).error();
      key.keying = *read;
    }
    return key;
  }
  return bad_key("an object or an array");
}

Json keys_to_json(const std::vector<Key>& keys) {
  Json list = Json::array();
  for (const Key& key : keys) list.push_back(key_to_json(key));
  return list;
}

Result<std::vector<Key>> keys_from_json(const Json& list) {
  // One malformed element fails the whole list. work_keys, by contrast, skips bad elements one at
  // a time.
  if (!list.is_array()) return bad_key("a list of keys must be an array");
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (const Json& element : list) {
    auto key = key_from_json(element);
    if (!key) return std::move(key).error();
    keys.push_back(std::move(key).value());
  }
  return keys;
}

std::vector<Key> identity_keys(const Json::object_t& item) {
  std::vector<Key> keys;
  auto add = [&](std::string kind, std::optional<std::string> value) {
    // Derived keys are stamped with kKeying. A failed normalisation returns nullopt and adds no
    // key.
    if (value) keys.push_back(Key{std::move(kind), std::move(*value), kKeying});
  };
  // normalise_doi is called with only the text, so its hosts come from the defaults in its
  // declaration.
  if (const std::string* doi = text_member(item, "DOI")) add("doi", normalise_doi(*doi));

  // "arxiv" is only a fallback for an item without a "number" text: a number
  // that is not an arXiv id says the item is something else.
  const std::string* arxiv = text_member(item, "number");
  // For example, an item whose "number" is "12" gets no arxiv key even if its "arxiv" field holds
  // a valid id.
  if (arxiv == nullptr) arxiv = text_member(item, "arxiv");
  if (arxiv != nullptr) add("arxiv", normalise_arxiv(*arxiv));

  if (is_whole_publication(member(item, "type"))) {
    const std::string* isbn = text_member(item, "ISBN");
    if (isbn == nullptr) {
      const Json* list = member(item, "ISBN");
      // Only the first element of an ISBN array is used, and only when it is a string.
      if (list != nullptr && list->is_array() && !list->empty() && list->front().is_string()) {
        isbn = &list->front().get_ref<const std::string&>();
      }
    }
    if (isbn != nullptr) add("isbn", normalise_isbn(*isbn));
  }

  // Keys come in a fixed order: doi, arxiv, isbn, title-year-author, title-author. Both title keys
  // may be present.
  add("title-year-author", title_year_author_key(item));
  add("title-author", title_author_key(item));
  return keys;
}

bool is_arxiv_identifier(std::string_view v) {
  // New style: 4 digits, ".", 4 or 5 digits.
  if (v.size() >= 9 && v.size() <= 10 && v[4] == '.' && all_digits(v.substr(0, 4)) &&
      all_digits(v.substr(5))) {
    return true;
  }
  // Old style: archive (letters and "-"), an optional ".XX" subject class, "/", 7 digits.
  std::size_t slash = v.find('/');
  // Example: "hep-th/9901001" passes with archive "hep-th". all_digits rejects an empty tail
  // before the length test is reached.
  if (slash == std::string_view::npos || !all_digits(v.substr(slash + 1)) ||
      v.size() - slash - 1 != 7) {
    return false;
  }
  std::string_view archive = v.substr(0, slash);
  // Example: in "math.ag/0601001", the ".ag" subject class is cut so that "math" is checked.
  if (archive.size() > 3 && archive[archive.size() - 3] == '.' &&
      is_ascii_lower(archive[archive.size() - 2]) && is_ascii_lower(archive.back())) {
    archive.remove_suffix(3);
  }
  return !archive.empty() && std::all_of(archive.begin(), archive.end(),
                                         [](char c) { return is_ascii_lower(c) || c == '-'; });
}

std::optional<std::string> normalise_arxiv(std::string_view text, std::string_view host) {
  std::string t = unicode::to_lower(unicode::trim_white_space(text));
  std::string_view s = t;
  // The text is already lower-cased, so "arXiv:" and "ARXIV:" are stripped too.
  if (s.starts_with("arxiv:")) s = unicode::trim_white_space(s.substr(6));
  const std::string abs_page = "https://" + std::string(host) + "/abs/";
  if (s.starts_with(abs_page)) s.remove_prefix(abs_page.size());
  // A trailing version is cut: "2101.01234v2" becomes "2101.01234". A bare trailing "v" fails
  // all_digits and stays. In "solv-int/9901001" the last 'v' is followed by non-digits, so nothing
  // is cut.
  if (std::size_t v = s.rfind('v');
      v != std::string_view::npos && v != 0 && all_digits(s.substr(v + 1))) {
    s = s.substr(0, v);
  }
  if (!is_arxiv_identifier(s)) return std::nullopt;
  return std::string(s);
}

std::string keep_isbn_characters(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (is_ascii_digit(c)) {
      kept += c;
    } else if (is_ascii_letter(c)) {
      // Letters are upper-cased and everything else (hyphens, spaces) is dropped, so
      // "0-306-40615-x" becomes "030640615X".
      kept += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return kept;
}

std::optional<std::string> normalise_isbn(std::string_view text) {
  std::string t = keep_isbn_characters(text);
  // Thirteen digits are taken as they stand.
  if (t.size() == 13 && all_digits(t)) return t;
  // The tenth character is the ISBN-10 check character ("X" included); the
  // ISBN-13 gets a check digit of its own.
  if (t.size() != 10 || !all_digits(std::string_view(t).substr(0, 9))) return std::nullopt;
  std::string isbn = "978" + t.substr(0, 9);
  int sum = 0;
  // ISBN-13 weights alternate 1 and 3. For "0306406152", "978030640615" weighs to 93, so the check
  // digit is (10 - 3) % 10 = 7, giving "9780306406157".
  for (std::size_t i = 0; i < isbn.size(); ++i) sum += (isbn[i] - '0') * (i % 2 == 0 ? 1 : 3);
  isbn += static_cast<char>('0' + (10 - sum % 10) % 10);
  return isbn;
}

bool is_whole_publication(const Json* type) {
  // The CSL types, each with whether its ISBN names the work itself.
  static const std::unordered_map<std::string_view, bool> kWhole = {
      {"article", false},
      {"article-journal", false},
      {"article-magazine", false},
      {"article-newspaper", false},
      {"bill", false},
      {"book", true},
      {"broadcast", false},
      {"chapter", false},
      {"classic", true},
      {"collection", true},
      {"dataset", false},
      {"document", false},
      {"entry", false},
      {"entry-dictionary", false},
      {"entry-encyclopedia", false},
      {"event", false},
      {"figure", false},
      {"graphic", false},
      {"hearing", false},
      {"interview", false},
      {"legal_case", false},
      {"legislation", false},
      {"manuscript", false},
      {"map", true},
      {"motion_picture", false},
      {"musical_score", true},
      {"pamphlet", true},
      {"paper-conference", false},
      {"patent", false},
      {"performance", false},
      {"periodical", true},
      {"personal_communication", false},
      {"post", false},
      {"post-weblog", false},
      {"regulation", false},
      {"report", true},
      {"review", false},
      {"review-book", false},
      {"software", false},
      {"song", false},
      {"speech", false},
      {"standard", true},
      {"thesis", true},
      {"treaty", false},
      {"webpage", false},
  };
  // A missing or non-string type counts as whole, and so does any type not listed.
  if (type == nullptr || !type->is_string()) return true;
  auto known = kWhole.find(type->get_ref<const std::string&>());
  return known == kWhole.end() || known->second;
}

std::string fold_text(std::string_view text) {
  // Rich-text marks (<i>, a nocase span) are not words of the text.
  std::string unmarked;
  // Only text containing '<' goes through plain_text.
  if (text.find('<') != std::string_view::npos) {
    unmarked = plain_text(text);
    text = unmarked;
  }
  // ASCII has no decomposition; skipping it keeps folding cheap for most titles.
  std::string decomposed = is_ascii(text) ? std::string(text) : unicode::decompose(text);
  std::string out;
  out.reserve(decomposed.size());
  // `separator` makes a run of separators become one space. Leading separators add nothing because
  // `out` is empty, and trailing ones have nothing after them. For example, "  The Cat's-Hat!"
  // becomes "the cat s hat".
  bool separator = false;
  for (std::size_t pos = 0; pos < decomposed.size();) {
    char32_t c = unicode::next_char(decomposed, pos);
    // Dropped marks vanish without splitting a word, so the decomposed "Café" folds to "cafe".
    if (is_dropped_mark(c)) continue;
    if (!is_alphanumeric(c)) {
      separator = true;
      continue;
    }
    if (separator && !out.empty()) out += ' ';
    separator = false;
    append_lower(out, c);
  }
  return out;
}

std::optional<std::string> first_author_name(const Json& author) {
  if (!author.is_object()) return std::nullopt;
  // "family" is preferred over "literal". Given names never take part.
  for (const char* name : {"family", "literal"}) {
    auto it = author.find(name);
    if (it != author.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> title_year_author_key(const Json::object_t& item) {
  const std::string* title = text_member(item, "title");
  if (title == nullptr) return std::nullopt;
  std::string t = fold_text(*title);
  if (t.empty()) return std::nullopt;
  auto year = issued_year(item);
  if (!year) return std::nullopt;
  auto a = folded_first_author(item);
  if (!a) return std::nullopt;
  // Example: title "On Things", year 2020, first author "Smith" give "on things|2020|smith".
  return t + "|" + std::to_string(*year) + "|" + *a;
}

std::optional<std::string> title_author_key(const Json::object_t& item) {
  const std::string* title = text_member(item, "title");
  if (title == nullptr) return std::nullopt;
  std::string t = fold_text(*title);
  // A title that folds to fewer than three words gives no title-author key.
  if (word_count(t) < 3) return std::nullopt;
  auto a = folded_first_author(item);
  if (!a) return std::nullopt;
  return t + "|" + *a;
}

std::vector<Key> merge_keys(const std::vector<Key>& stored, const Json::object_t& item) {
  // A stored key is replaced only when it carries the current keying and the item yields a key of
  // the same kind now. Keys from other keyings, and kinds the item no longer yields, are kept.
  std::vector<Key> derived = identity_keys(item);
  auto derived_kind = [&](const std::string& kind) {
    return std::any_of(derived.begin(), derived.end(),
                       [&](const Key& d) { return d.kind == kind; });
  };
  // Older versions gave an article or a paper its volume's ISBN, which made
  // different papers of one volume the same work; such a key goes.
  const bool container_isbn = !is_whole_publication(member(item, "type"));
  std::vector<Key> merged;
  for (const Key& key : stored) {
    if (key.keying == kKeying && derived_kind(key.kind)) continue;
    // Under the current keying, a stored ISBN is dropped for any type that is not a whole
    // publication, even though identity_keys no longer derives one for it.
    if (key.keying == kKeying && key.kind == "isbn" && container_isbn) continue;
    merged.push_back(key);
  }
  for (Key& key : derived) {
    // Derived keys already in the merged list are not added again, so the list holds no
    // duplicates.
    if (std::find(merged.begin(), merged.end(), key) == merged.end()) {
      merged.push_back(std::move(key));
    }
  }
  return merged;
}

std::optional<std::vector<Key>> record_keys(EntityState view) {
  auto it = view.fields.find("keys");
  // The result is nullopt when "keys" is missing, is not an array, or has any unreadable element.
  if (it == view.fields.end() || !it->second.is_array()) return std::nullopt;
  auto keys = keys_from_json(it->second);
  if (!keys) return std::nullopt;
  return std::move(keys).value();
}

std::vector<Key> stored_keys(const LibraryState& state, std::string_view id) {
  auto view = work_to_csl(state, id);
  if (!view) return {};
  // Unknown ids and unreadable lists both give an empty list.
  return record_keys(std::move(*view)).value_or(std::vector<Key>{});
}

std::size_t KeyTextHash::operator()(const std::pair<std::string, std::string>& kv) const {
  std::size_t h = std::hash<std::string>{}(kv.first);
  // The kind's hash is mixed with the value's hash, so pairs that differ in either field can land
  // in different buckets.
  return h ^ (std::hash<std::string>{}(kv.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

WorkKeyIndex work_keys(const LibraryState& state) {
  WorkKeyIndex index;
  for (const auto& [id, work] : state.works) {
    auto view = work_to_csl(state, id);
    // Deleted views are skipped, so their keys map to nothing.
    if (!view || view->deleted) continue;
    auto keys = view->fields.find("keys");
    if (keys == view->fields.end() || !keys->second.is_array()) continue;
    // Keys map to the group's id. When two groups hold the same key, the one visited later in the
    // works map's order overwrites the earlier entry.
    const std::string target = resolve_work_id(state, id);
    // Element by element: one unusable element must not hide the others.
    for (const Json& element : keys->second) {
      if (!element.is_object()) continue;
      auto kind = element.find("kind");
      auto value = element.find("value");
      if (kind == element.end() || value == element.end() || !kind->is_string() ||
          !value->is_string()) {
        continue;
      }
      index[{kind->get<std::string>(), value->get<std::string>()}] = target;
    }
  }
  return index;
}

namespace {

// Whether `id` itself holds `keys` as its list, written no earlier than any
// other member's. The view of a published record with its preprints joins every
// member's list, and the merge can drop some of what it joined (a preprint's
// DOI), so the view's list and the merge then differ however often it is written.
bool holds_latest(const LibraryState& state, const std::string& id, const Json& keys) {
  auto own = state.works.find(id);
  // A representative without a record of its own never holds the list, so an entry is written for
  // it.
  if (own == state.works.end()) return false;
  auto list = own->second.fields().find("keys");
  if (list == own->second.fields().end() || (*list).second.json() != keys) return false;
  auto written = own->second.stamps().find("keys");
  if (written == own->second.stamps().end()) return false;
  auto group = state.groups.find(id);
  // An id that heads no group has no other lists to compare against.
  if (group == state.groups.end()) return true;
  for (const ReplayedEntity* member : group_states(state, group->second)) {
    auto stamp = member->stamps().find("keys");
    // If any member's "keys" stamp is strictly later, this is false. Equal stamps still count as
    // holding the latest list.
    if (stamp != member->stamps().end() && (*written).second < (*stamp).second) return false;
  }
  return true;
}

// Adds the "keys" entry of `id`, a work of `state`, when it is a live
// representative whose stored list differs from its merge and which does not
// hold that merge already.
bool add_stale_keys_entry(Batch& batch, const LibraryState& state, const std::string& id) {
  // Only representatives are rewritten, so a group gets at most one keys entry.
  if (resolve_work_id(state, id) != id) return false;
  auto view = work_to_csl(state, id);
  if (!view || view->deleted) return false;
  std::vector<Key> stored;
  if (auto keys = view->fields.find("keys"); keys != view->fields.end()) {
    // An unreadable stored list is treated as empty, so the derived keys replace it.
    if (auto read = keys_from_json(keys->second)) stored = std::move(read).value();
  }
  std::vector<Key> merged = merge_keys(stored, view->fields);
  // An unreadable list with nothing to derive stays as it is.
  if (merged.empty() || merged == stored) return false;
  Json written = keys_to_json(merged);
  // This avoids writing the same list again on every refresh when the joined view differs from the
  // representative's own record.
  if (holds_latest(state, view->id, written)) return false;
  batch.add(kWork, view->id, "keys", std::move(written));
  return true;
}

}  // namespace

std::size_t add_stale_keys_entries(Batch& batch, const LibraryState& state) {
  std::size_t added = 0;
  // Each bool adds 0 or 1, so the total is the number of entries added.
  for (const auto& [id, work] : state.works) added += add_stale_keys_entry(batch, state, id);
  return added;
}

std::size_t add_stale_keys_entries(Batch& batch, const LibraryState& state, const IdSet& ids) {
  std::size_t added = 0;
  for (const std::string& id : ids) {
    // Ids that are not works of `state` are skipped.
    if (state.works.contains(id)) added += add_stale_keys_entry(batch, state, id);
  }
  return added;
}

Result<std::size_t> refresh_keys(LibraryInHand library, std::uint64_t now) {
  auto state = library.state();
  if (!state) return std::move(state).error();
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  const std::size_t count = add_stale_keys_entries(*batch, **state);
  // The batch is appended even when no entry was added. The count is the number of works whose
  // keys were rewritten.
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return count;
}

std::vector<std::string> shared_key_kinds(const LibraryState& state, std::string_view a,
                                          std::string_view b) {
  // Only stored lists are compared, nothing is derived. An unknown id gives an empty list and so
  // no shared kinds.
  const std::vector<Key> ka = stored_keys(state, a);
  const std::vector<Key> kb = stored_keys(state, b);
  std::vector<std::string> kinds;
  for (const Key& key : ka) {
    if (std::any_of(kb.begin(), kb.end(),
                    [&](const Key& other) { return keys_match(key, other); })) {
      kinds.push_back(key.kind);
    }
  }
  std::sort(kinds.begin(), kinds.end());
  // Sorted and deduplicated, so a kind matched by several keys is listed once.
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

}  // namespace vesk::cite
