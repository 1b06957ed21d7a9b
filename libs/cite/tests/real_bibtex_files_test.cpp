// The .bib files that Debian's TeX packages ship (texlive-base and
// texlive-bibtex-extra), fetched into the build folder before these tests run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fs::path(VESK_BUILD_DIR) / "bib-samples/usr/share";

BibtexParse parse_file(const fs::path& path) {
  std::string text;
  auto failure = platform::read_file(path, text);
  EXPECT_FALSE(failure) << path << ": " << (failure ? *failure : std::string());
  return parse_bibtex(text);
}

// Every string of an item, the id aside, for looking at what decoding left.
void each_text(const Json& value, const std::function<void(const std::string&)>& visit) {
  if (value.is_string()) visit(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& element : value) each_text(element, visit);
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name != "id") each_text(member, visit);
    }
  }
}

// Far above what any of them takes: only a reader that loops or goes quadratic
// comes near it.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecondsPerFile = 60;
#else
constexpr double kSecondsPerFile = 10;
#endif

// Also that nothing is left half decoded: the Beebe bibliographies alone write
// `\'\i` or `\'{\i}` 49 times, and `\v r` and `\v s` often.
TEST(RealBibtexFilesTest, EveryFileReadsQuicklyIntoWritableDecodedItems) {
  std::size_t files = 0, items = 0;
  for (const auto& file : fs::recursive_directory_iterator(kSamples)) {
    if (!file.is_regular_file() || file.path().extension() != ".bib") continue;
    ++files;
    auto start = std::chrono::steady_clock::now();
    auto parse = parse_file(file.path());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), kSecondsPerFile) << file.path();
    for (const auto& item : parse.entries) {
      ASSERT_TRUE(item["id"].is_string() && item["type"].is_string()) << file.path();
      ASSERT_TRUE(write_json(item).ok()) << file.path() << ": " << item["id"];
      each_text(item, [&](const std::string& text) {
        EXPECT_EQ(text.find("\\'\xC4\xB1"), std::string::npos) << file.path() << ": " << text;
        EXPECT_EQ(text.find("\\v "), std::string::npos) << file.path() << ": " << text;
      });
    }
    items += parse.entries.size();
  }
  EXPECT_EQ(files, 177u);  // the gzipped ones unzipped
  EXPECT_GT(items, 17000u);
}

TEST(RealBibtexFilesTest, EntryAndProblemCountsOfKnownFiles) {
  struct Known {
    const char* path;
    std::size_t items;
    std::size_t problems;
  };
  const Known known[] = {
      {"texlive/texmf-dist/bibtex/bib/base/xampl.bib", 36, 0},
      {"texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib", 92, 0},
      {"texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib", 4839, 0},
      {"texlive/texmf-dist/bibtex/bib/beebe/font.bib", 986, 0},
      {"texlive/texmf-dist/bibtex/bib/beebe/texbook1.bib", 386, 0},
      {"doc/texlive-doc/latex/biblatex-gost/biblatex-gost-examples.bib", 774, 0},
      {"doc/texlive-doc/latex/biblatex-gb7714-2015/example.bib", 441, 0},
      {"doc/texlive-doc/latex/biblatex-mla/doc/handbook9_messy.bib", 243, 0},
      // "@fake" in the text, and an "@" in a comment between entries
      {"doc/texlive-doc/bibtex/base/btxdoc.bib", 8, 3},
      // "%" comment lines inside entries, which BibTeX does not know
      {"doc/texlive-doc/latex/windycity/windycity.bib", 343, 26},
      // commented-out templates, their "%}" lines closing nothing, before 32 entries
      {"doc/texlive-doc/latex/biblatex-cv/biblatex-cv.bib", 33, 1},
  };
  for (const auto& file : known) {
    auto parse = parse_file(kSamples / file.path);
    EXPECT_EQ(parse.entries.size(), file.items) << file.path;
    EXPECT_EQ(parse.problems.size(), file.problems) << file.path;
  }
}

TEST(RealBibtexFilesTest, SpacedAndDotlessAccentsDecodeInNames) {
  auto parse = parse_file(kSamples / "texlive/texmf-dist/bibtex/bib/beebe/texbook1.bib");
  bool found = false;
  for (const auto& item : parse.entries) {
    if (item["id"] != "Zlatuska:ET92") continue;
    found = true;
    EXPECT_EQ(item["editor"][0], Json({{"family", "Zlatuška"}, {"given", "Jiří"}}));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vesk::cite
