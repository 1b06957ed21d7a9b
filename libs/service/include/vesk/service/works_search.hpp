#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/search_index.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// GET /v1/works: the works whose names, year, title and container hold every
// word a person typed, sorted by author then year, with chosen works first.
namespace vesk::service {

// {author, container, id, inline, title, year} of one work, every member a
// text, from the work's CSL object as work_to_csl gives it. Reads nothing else.
Json work_summary(const Json::object_t& csl, std::string_view id);

// The words of `q`: lower-cased (full Unicode mapping), split at white space.
std::vector<std::string> search_words(std::string_view q);

// What the words are looked for in: the authors' and editors' family, given
// and literal names, then the year, title and container, lower-cased.
std::string work_search_text(const Json::object_t& csl, const Json& summary);

// How many search results to keep: `limit` when it is "+"? and digits that
// fit 64 bits, clamped to 1…500; 50 otherwise and when absent.
std::uint64_t works_limit(const std::map<std::string, std::string>& query);

// The reply's list, from the query keys `q`, `limit` and `ids`.
Json::array_t search_works(const cite::LibraryState& state,
                           const std::map<std::string, std::string>& query);

// The same list from the works that `index` keeps for `state`.
Json::array_t search_works(const SearchIndex& index, const cite::LibraryState& state,
                           const std::map<std::string, std::string>& query);

// {"works": search_works(…)}, from the service session's index; fails only when the library cannot
// be opened or replayed, never for what the query holds.
Handled handle_works(ServiceLibrary& library, const std::map<std::string, std::string>& query);

}  // namespace vesk::service
