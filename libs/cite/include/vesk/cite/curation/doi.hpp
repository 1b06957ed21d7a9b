#pragma once

#include <optional>
#include <string>
#include <string_view>

// DOIs in one comparable form, and the preprint servers' DOIs. A work's "doi"
// identity key holds the normal form, and a work's view tells a preprint from
// its published version by the DOI's prefix.
namespace vesk::cite {

// The resolver's hosts whose web addresses a DOI may be written as.
inline constexpr std::string_view kDoiResolverHost = "doi.org";
inline constexpr std::string_view kDoiResolverAlternativeHost = "dx.doi.org";

// The DOI of `text` in lower case, without a resolver address or "doi:" prefix
// and without trailing ".,;"; nothing unless it reads "10." then a "/" somewhere.
// Space inside the text, and before trailing stops, is kept as written.
std::optional<std::string> normalise_doi(
    std::string_view text, std::string_view resolver_host = kDoiResolverHost,
    std::string_view alternative_host = kDoiResolverAlternativeHost);

// True when `text` normalises to a DOI issued by a preprint server; false for
// every other text, texts that are no DOI included.
bool is_preprint_doi(std::string_view text, std::string_view resolver_host = kDoiResolverHost,
                     std::string_view alternative_host = kDoiResolverAlternativeHost);

}  // namespace vesk::cite
