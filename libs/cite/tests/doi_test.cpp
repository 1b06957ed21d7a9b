/*
 * Runs normalise_doi and is_preprint_doi over tables of inputs, one row per case, so a new case is
 * a new row. The rows fix which prefixes and resolver hosts are stripped, which trailing stops go,
 * that the result is lower-cased, and which text is refused outright. The preprint table also
 * fixes which registrant prefixes count, and the exact name-year-number shape needed under
 * 10.5194.
 */
#include "vesk/cite/curation/doi.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

TEST(DoiTest, NormalisesTheWaysADoiIsWritten) {
  struct Case {
    const char* text;
    const char* doi;  // nullptr: not a DOI
  } cases[] = {
      {"10.1000/xyz", "10.1000/xyz"},
      {" \xC2\xA0https://doi.org/ doi:10.1000/ABC. ", "10.1000/abc"},
      {"http://doi.org/10.1/X", "10.1/x"},
      {"https://dx.doi.org/10.1/X", "10.1/x"},
      {"http://dx.doi.org/10.1/X", "10.1/x"},
      {"DOI:10.1/X", "10.1/x"},
      {"doi: DOI: 10.1/x", "10.1/x"},
      {"10.1/x.,;;", "10.1/x"},
      {"10.1/x .", "10.1/x "},                              // space before the stops stays
      {"10.1/\xC3\x84\xC4\xB0", "10.1/\xC3\xA4i\xCC\x87"},  // full lower case
      {"10./x", "10./x"},
      {"Doi:10.1/x", nullptr},  // only "doi:" and "DOI:" are prefixes
      {"https://DOI.org/10.1/x", nullptr},
      {"doi.org/10.1/x", nullptr},
      {"10.1000", nullptr},
      {"11.1000/x", nullptr},
      {"", nullptr},
      {"https://doi.org/", nullptr},
  };
  for (const Case& c : cases) {
    auto doi = normalise_doi(c.text);
    if (c.doi == nullptr) {
      // value_or prints what was wrongly accepted, so a failing row shows the DOI that came back.
      EXPECT_FALSE(doi.has_value()) << c.text << " gave " << doi.value_or("");
    } else {
      EXPECT_EQ(doi.value_or("<none>"), c.doi) << c.text;
    }
  }
}

TEST(DoiTest, ResolverHostsAreSettings) {
  // The second and third arguments take the place of the default resolver hosts, for both http and
  // https.
  EXPECT_EQ(normalise_doi("https://doi.example/10.1/x", "doi.example", "dx.doi.example"), "10.1/x");
  EXPECT_EQ(normalise_doi("http://dx.doi.example/10.1/x", "doi.example", "dx.doi.example"),
            "10.1/x");
  // Once hosts are given, the default host no longer counts and the whole text is refused.
  EXPECT_FALSE(normalise_doi("https://doi.org/10.1/x", "doi.example", "dx.doi.example"));
}

// Under 10.5194 the rows accept only letters, a dash, a four-digit year, a dash and a non-empty
// number. Digits among the letters, a missing part, a fourth part and the year 2120 are all
// refused.
TEST(DoiTest, TellsPreprintServers) {
  struct Case {
    const char* text;
    bool preprint;
  } cases[] = {
      {"10.48550/arXiv.2101.00001", true},
      {"https://doi.org/10.1101/2020.01.01.123456", true},
      {"10.21203/rs.3.rs-1/v1", true},
      {"10.31223/X5", true},
      {"10.31219/osf.io/abc", true},
      {"10.22541/au.1", true},
      {"10.2139/SSRN.123", true},
      {"10.2139/other", false},
      {"10.20944/preprints202001.0001.v1", true},
      {"10.5194/egusphere-2023-1", true},
      {"10.5194/acp-2020-123", true},
      {"10.5194/ACP-1999-1", true},       // lower-cased first
      {"10.5194/acp-2020-123-x", false},  // a fourth part
      {"10.5194/acp-20-123", false},
      {"10.5194/acp-2120-123", false},
      {"10.5194/acp-202a-123", false},
      {"10.5194/acp-2020-", false},
      {"10.5194/-2020-1", false},
      {"10.5194/ac2-2020-1", false},
      {"10.5194/acp-20-1-2020", false},  // a published Copernicus article
      {"10.1000/xyz", false},
      {"Doi:10.48550/x", false},  // not a DOI at all
      {"10.48550", false},
  };
  // The text is normalised first, so resolver URLs and upper case still match, and text that is no
  // DOI gives false rather than an error.
  for (const Case& c : cases) EXPECT_EQ(is_preprint_doi(c.text), c.preprint) << c.text;
}

}  // namespace
}  // namespace vesk::cite
