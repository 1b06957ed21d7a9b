#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// Identity keys: texts derived from a work's CSL-JSON item (its DOI, arXiv id,
// ISBN and folded title, year and first author) that say two records are the
// same work without comparing them. Keys are stored in a work's "keys" field,
// so every derivation here is part of the data format.
namespace vesk::cite {

// The derivation scheme of every key derived here, and of every pair decision
// judged on such keys. A key read without a keying has keying 0.
inline constexpr std::uint32_t kKeying = 2;

struct Key {
  std::string kind;
  std::string value;
  std::uint32_t keying = 0;

  // Equality takes all three fields; matching (keys_match) only kind and value.
  friend bool operator==(const Key&, const Key&) = default;
};

// True when kind and value are equal byte for byte; the keying takes no part.
bool keys_match(const Key& a, const Key& b);

// {"keying":…,"kind":…,"value":…}: an object, so its members come out in byte order.
Json key_to_json(const Key& key);
// Reads an object (kind and value texts, keying 0..4294967295 or absent) or an
// array [kind, value] / [kind, value, keying]. Fails on anything else.
Result<Key> key_from_json(const Json& value);
// The JSON array of the keys, in order.
Json keys_to_json(const std::vector<Key>& keys);
// Reads an array of keys; one bad element fails the whole list.
Result<std::vector<Key>> keys_from_json(const Json& list);

// The derived keys of a CSL-JSON item, each with kKeying, in the order doi,
// arxiv, isbn, title-year-author, title-author; at most one of each. Never fails.
std::vector<Key> identity_keys(const Json::object_t& item);

// The arXiv service (its host in lower case) whose abstract-page addresses an
// identifier may be written as.
inline constexpr std::string_view kArxivHost = "arxiv.org";

// The arXiv identifier of a text ("arXiv:1234.5678v2", an abstract-page
// address, "math/0307200"), without its version; nothing when it has no arXiv shape.
std::optional<std::string> normalise_arxiv(std::string_view text,
                                           std::string_view host = kArxivHost);
// True for the two arXiv shapes: "NNNN.NNNN" or "NNNN.NNNNN", and
// "archive/NNNNNNN" or "archive.XX/NNNNNNN" (lower case, no version).
bool is_arxiv_identifier(std::string_view value);

// The 13 digits of an ISBN-10 (turned into its ISBN-13) or of an ISBN-13;
// nothing for any other text. The check digit of an ISBN-13 is not verified.
std::optional<std::string> normalise_isbn(std::string_view text);
// The ASCII letters of `text` upper-cased and its ASCII digits, in order.
std::string keep_isbn_characters(std::string_view text);

// False for the CSL types of works that are part of a container or carry no
// ISBN of their own (chapters, papers, articles, entries, posts, figures...):
// the ISBN such an item carries is its book's or proceedings', so it names
// the container, not the work. True for the whole publications, "book",
// "classic", "collection", "map", "musical_score", "pamphlet", "periodical",
// "report", "standard" and "thesis", and for a type that is not a CSL type's
// text, or no type at all, about which nothing is known.
bool is_whole_publication(const Json* type);

// The comparison form of a text: its words in lower case without accents,
// joined by single spaces, CSL's rich-text marks left out; empty when it holds
// no letter or digit.
std::string fold_text(std::string_view text);

// The name an author entry is known by: "family" when it is a text (even
// empty), else "literal" when that is a text, else nothing.
std::optional<std::string> first_author_name(const Json& author);
// "title|year|author", all folded; nothing unless the item has a title that
// folds to something, an integral issued year and a named first author.
std::optional<std::string> title_year_author_key(const Json::object_t& item);
// "title|author"; nothing unless the folded title has at least three words
// and the first author is named.
std::optional<std::string> title_author_key(const Json::object_t& item);

// The list a work's "keys" field should hold: the stored keys in order, less
// the keying-2 keys of each kind derivation now gives, then each derived key
// not already there (all three fields compared).
std::vector<Key> merge_keys(const std::vector<Key>& stored, const Json::object_t& item);

// The keys stored on the view of a work's group; empty when there is no view or
// its "keys" member is absent, not an array or unreadable.
std::vector<Key> stored_keys(const LibraryState& state, std::string_view id);
// The same reading of a view already built; nothing when its "keys" member is
// absent, not an array or unreadable.
std::optional<std::vector<Key>> record_keys(EntityState view);

struct KeyTextHash {
  std::size_t operator()(const std::pair<std::string, std::string>& kind_value) const;
};
// (kind, value) of a stored key to the id of the work that stores it.
using WorkKeyIndex =
    std::unordered_map<std::pair<std::string, std::string>, std::string, KeyTextHash>;

// Every stored key of the live works, pointing at the group's representative;
// a later work in id order wins a (kind, value). Unusable elements are skipped.
WorkKeyIndex work_keys(const LibraryState& state);

// Adds one "keys" entry for each live representative whose stored list differs
// from its merge, in id order; returns how many.
std::size_t add_stale_keys_entries(Batch& batch, const LibraryState& state);
// The same for the works among `ids` alone, in id order: what the whole look
// adds when every other work's list is known to be its merge.
std::size_t add_stale_keys_entries(Batch& batch, const LibraryState& state, const IdSet& ids);
// Brings every work's stored keys up to date in one append; returns how many
// "keys" entries it wrote. A failure before the append writes nothing.
Result<std::size_t> refresh_keys(LibraryInHand library, std::uint64_t now);

// The kinds of a's stored keys that match one of b's, sorted by bytes, each once.
std::vector<std::string> shared_key_kinds(const LibraryState& state, std::string_view a,
                                          std::string_view b);

}  // namespace vesk::cite
