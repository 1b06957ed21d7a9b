/*
 * Cleans DOI text into a lower-case "10.<registrant>/<suffix>" form and decides whether a DOI
 * names a preprint. normalise_doi trims the text, strips resolver URLs for two hosts and a "doi:"
 * or "DOI:" label, then drops trailing punctuation. is_preprint_doi runs the same normalisation
 * first, so it inherits those stripping rules.
 */
#include "vesk/cite/curation/doi.hpp"

#include <algorithm>
#include <array>

#include "vesk/base/unicode.hpp"

namespace vesk::cite {
namespace {

// Removes `prefix` once when the text begins with it, then trims again.
void strip_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return;
  text.remove_prefix(prefix.size());
  text = unicode::trim_white_space(text);
}

bool all_of(std::string_view text, bool (*test)(char)) {
  // Empty text fails, so "-2021-5" (no journal) and "acp-2021-" (no number) are both rejected.
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Copernicus discussion papers: "10.5194/<journal>-<year>-<number>".
bool is_copernicus_discussion(std::string_view rest) {
  std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return false;
  std::size_t second = rest.find('-', first + 1);
  // Exactly two hyphens are required: "acp-2021-123" splits into "acp", "2021" and "123", while
  // "acp-2021-12-3" is rejected.
  if (second == std::string_view::npos || rest.find('-', second + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view journal = rest.substr(0, first);
  std::string_view year = rest.substr(first + 1, second - first - 1);
  std::string_view number = rest.substr(second + 1);
  return all_of(journal, is_ascii_lower) && year.size() == 4 && all_of(year, is_ascii_digit) &&
         (year.starts_with("19") || year.starts_with("20")) && all_of(number, is_ascii_digit);
}

}  // namespace

std::optional<std::string> normalise_doi(std::string_view text, std::string_view resolver_host,
                                         std::string_view alternative_host) {
  text = unicode::trim_white_space(text);
  // For each host, https is tried before http, and each prefix is removed at most once.
  for (std::string_view host : {resolver_host, alternative_host}) {
    strip_prefix(text, "https://" + std::string(host) + "/");
    strip_prefix(text, "http://" + std::string(host) + "/");
  }
  strip_prefix(text, "doi:");
  strip_prefix(text, "DOI:");
  // Trailing ".", "," and ";" are cut, so "10.1000/x.;" becomes "10.1000/x"; text made only of
  // these characters becomes empty.
  std::size_t end = text.find_last_not_of(".,;");
  text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
  std::string doi = unicode::to_lower(text);
  // A slash must follow the "10." prefix: "10.1000/abc" passes, while "10.1000" returns nullopt.
  if (!doi.starts_with("10.") || doi.find('/', 3) == std::string::npos) return std::nullopt;
  return doi;
}

bool is_preprint_doi(std::string_view text, std::string_view resolver_host,
                     std::string_view alternative_host) {
  // The DOI is already lower-cased when it is compared, so these prefixes must be lower-case too.
  static constexpr std::array<std::string_view, 9> kServers = {
      "10.48550/", "10.1101/",     "10.21203/",          "10.31223/",         "10.31219/",
      "10.22541/", "10.2139/ssrn", "10.20944/preprints", "10.5194/egusphere-"};
  auto doi = normalise_doi(text, resolver_host, alternative_host);
  if (!doi) return false;
  for (std::string_view server : kServers) {
    if (doi->starts_with(server)) return true;
  }
  constexpr std::string_view kCopernicus = "10.5194/";
  // Other 10.5194 DOIs count as preprints only when they have the discussion-paper shape.
  return doi->starts_with(kCopernicus) &&
         is_copernicus_discussion(std::string_view(*doi).substr(kCopernicus.size()));
}

}  // namespace vesk::cite
