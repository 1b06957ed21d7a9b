/*
 * Tests the status, styles, works search and items endpoints against the shared fixture, plus
 * works_limit and search_words, which read the search query. Works and Ids send a query map to
 * handle_works and reduce the reply to its works array or its ids in order. Items sends a raw body
 * to handle_items. Several tests change the library through fixture_ between calls, or replace or
 * break its folder on disk. They check that each call sees the library as it is then, and that a
 * library that cannot be read is reported as unavailable.
 */
#include "endpoints_fixture.hpp"
#include "service_test_support.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/service/items.hpp"
#include "vesk/service/messages.hpp"
#include "vesk/service/status.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::service {
namespace {

using testing::person;
using testing::work_fields;

class EndpointsTest : public testing::EndpointsFixture {
 protected:
  // A failed call is recorded and yields a default Json, so the checks that follow fail instead of
  // throwing.
  Json Works(std::map<std::string, std::string> query) {
    Handled handled = handle_works(library_, query);
    EXPECT_TRUE(std::holds_alternative<Json>(handled));
    return std::holds_alternative<Json>(handled) ? std::get<Json>(handled)["works"] : Json();
  }
  // Ids keep the reply's order, so tests check sorting as well as matching.
  std::vector<std::string> Ids(std::map<std::string, std::string> query) {
    std::vector<std::string> ids;
    for (const Json& summary : Works(std::move(query))) ids.push_back(summary["id"]);
    return ids;
  }
  // Returns the whole reply, both items and unknown, or a default Json after a recorded failure.
  Json Items(const std::string& body) {
    Handled handled = handle_items(library_, body);
    EXPECT_TRUE(std::holds_alternative<Json>(handled));
    return std::holds_alternative<Json>(handled) ? std::get<Json>(handled) : Json();
  }
};

// Three live works: the two Smiths and kept_. The trashed work and the folded half of the merged
// pair are not counted.
TEST_F(EndpointsTest, StatusCountsLiveWorksOnce) {
  Handled handled = handle_status(library_);
  ASSERT_TRUE(std::holds_alternative<Json>(handled));
  EXPECT_EQ(write_lossy_json(std::get<Json>(handled)),
            "{\"api\":1,\"library\":{\"id\":\"" + fixture_.library().id +
                "\"},\"name\":\"VeskCite\",\"service\":\"0.1.0\",\"works\":3}");
}

TEST_F(EndpointsTest, StatusOfALibraryWhoseWorksAreAllInTheTrash) {
  // Trashing kept_ alone leaves none of the merged pair live.
  for (const std::string& id : {smith2019_, smith2020_, kept_}) fixture_.trash(id);
  Handled handled = handle_status(library_);
  ASSERT_TRUE(std::holds_alternative<Json>(handled));
  EXPECT_EQ(std::get<Json>(handled)["works"], 0);
}

// One library_ object serves every call, yet each count follows the latest add or trash.
TEST_F(EndpointsTest, EachRequestSeesTheLogsAsTheyAreNow) {
  auto works = [&] { return std::get<Json>(handle_status(library_))["works"].get<int>(); };
  EXPECT_EQ(works(), 3);
  const std::string added = fixture_.add(work_fields(Json::array({person("New")}), 2024, "N"));
  EXPECT_EQ(works(), 4);
  fixture_.trash(added);
  EXPECT_EQ(works(), 3);
}

// A new library created at the same path is picked up with its own id and no works, not the old
// one's.
TEST_F(EndpointsTest, LibraryReplacedInItsPlaceIsReadAfresh) {
  EXPECT_EQ(std::get<Json>(handle_status(library_))["works"], 3);
  std::filesystem::remove_all(fixture_.library_path());
  auto replaced = cite::create_library(fixture_.library_path());
  ASSERT_TRUE(replaced.ok());
  const Json status = std::get<Json>(handle_status(library_));
  EXPECT_EQ(status["library"]["id"], replaced->id);
  EXPECT_EQ(status["works"], 0);
}

// Replacing the log folder with a file makes the library unreadable rather than unopenable. The
// error is unavailable but carries a different message.
TEST_F(EndpointsTest, LibraryThatCannotBeReadIsUnavailable) {
  // A log folder that is a file cannot be listed.
  std::filesystem::remove_all(fixture_.library_path() / "log");
  std::ofstream(fixture_.library_path() / "log") << "not a folder";
  Handled handled = handle_status(library_);
  ASSERT_TRUE(std::holds_alternative<ServiceError>(handled));
  EXPECT_TRUE(std::get<ServiceError>(handled).unavailable);
  EXPECT_FALSE(std::get<ServiceError>(handled).message.starts_with("The VeskCite library"));
}

// The list must mirror BUILTIN_STYLES entry by entry, in id and label.
TEST(Styles, ThirtyTwoInTheTableOrder) {
  const Json styles = handle_styles()["styles"];
  ASSERT_EQ(styles.size(), 32u);
  EXPECT_EQ(write_lossy_json(styles[0]), R"({"id":"apa","name":"APA 7th edition","note":false})");
  EXPECT_EQ(styles[31]["id"], "environmental-modelling-and-software");
  for (std::size_t i = 0; i < styles.size(); ++i) {
    EXPECT_EQ(styles[i]["id"], std::string(cite::BUILTIN_STYLES[i].id));
    EXPECT_EQ(styles[i]["name"], std::string(cite::BUILTIN_STYLES[i].label));
  }
  // At least one listed style is a note style, so the noteStyle check in the render tests also
  // covers true.
  EXPECT_TRUE(std::any_of(styles.begin(), styles.end(), [](const Json& s) { return s["note"]; }));
}

// Words match case-insensitively and as substrings ("mit" finds both Smiths). Every word must
// match something in the work.
TEST_F(EndpointsTest, EveryWordMustOccurSomewhere) {
  EXPECT_EQ(Ids({{"q", "smith 2020"}}), std::vector<std::string>{smith2020_});
  EXPECT_EQ(Ids({{"q", "2020 SMITH"}}), std::vector<std::string>{smith2020_});
  EXPECT_EQ(Ids({{"q", "mit"}}), (std::vector<std::string>{smith2019_, smith2020_}));
  EXPECT_EQ(Ids({{"q", "john rivers water"}}), std::vector<std::string>{smith2019_});
  // Two words joined by a multibyte UTF-8 sequence instead of a space still match as two words.
  EXPECT_EQ(Ids({{"q",
                  "smith\xE3\x80\x80"
                  "2019"}}),
            std::vector<std::string>{smith2019_});
  // Each word matches somewhere, but no single work has both, so nothing is found.
  EXPECT_TRUE(Ids({{"q", "smith 2021"}}).empty());
  // Merged and trashed works are never found; the merged pair is found once, under its survivor.
  EXPECT_TRUE(Ids({{"q", "gone"}}).empty());
  EXPECT_EQ(Ids({{"q", "merged"}}), std::vector<std::string>{kept_});
}

// An empty, blank or absent q lists all live works: Brown, then the Smiths by year.
TEST_F(EndpointsTest, WithoutWordsEveryLiveWorkSortedByAuthorThenYear) {
  for (const std::string q : {"", "   "}) {
    EXPECT_EQ(Ids({{"q", q}}), (std::vector<std::string>{kept_, smith2019_, smith2020_})) << q;
  }
  EXPECT_EQ(Ids({}), (std::vector<std::string>{kept_, smith2019_, smith2020_}));
}

// Matching covers editors, every author's given name, the title with its quotes, and the container
// title. Note and abstract are not searched.
TEST_F(EndpointsTest, SearchLooksAtNamesYearTitleAndContainerOnly) {
  const std::string edited =
      fixture_.add(work_fields(Json::array({person("Lee", "Ann"), person("Kim", "Bo"),
                                            person("Park", "Cy"), person("Choi", "Dmitri")}),
                               2001, "Say \"hello\"",
                               {{"editor", Json::array({person("Editorova")})},
                                {"note", "notable"},
                                {"abstract", "abstracted"},
                                {"container-title", "Caf\xC3\xA9 Review"}}));
  // The container word matches in both spellings given, so case folding applies beyond ASCII.
  for (const std::string q : {"editorova", "dmitri", "\"hello\"", "caf\xC3\xA9", "CAF\xC3\x89"}) {
    EXPECT_EQ(Ids({{"q", q}}), std::vector<std::string>{edited}) << q;
  }
  // "cafe" without the accented letter does not match, so accents are not folded away.
  for (const std::string q : {"notable", "abstracted", "cafe"}) {
    EXPECT_TRUE(Ids({{"q", q}}).empty()) << q;
  }
}

// Five works: the one with no authors, Brown, Smith 2019, Smith 2020, then van Berg last.
TEST_F(EndpointsTest, SummaryHoldsTheLabels) {
  const std::string particle = fixture_.add(work_fields(
      Json::array(
          {{{"family", "Berg"}, {"non-dropping-particle", "van"}}, person("Ode"), person("Pax")}),
      0, "P", {{"issued", {{"date-parts", Json::array()}}}, {"year", 1999}}));
  const std::string nobody = fixture_.add({{"title", "No one"}});
  const Json works = Works({{"q", ""}});
  // No authors sorts first, and a lower-case particle after every capital.
  ASSERT_EQ(works.size(), 5u);
  // A work with no author or date gets empty labels and a fixed inline text.
  EXPECT_EQ(write_lossy_json(works[0]),
            R"x({"author":"","container":"","id":")x" + nobody +
                R"x(","inline":"(no author, no date)","title":"No one","year":""})x");
  EXPECT_EQ(works[4]["id"], particle);
  // Three authors are shortened to the first and "et al.", keeping the particle.
  EXPECT_EQ(works[4]["author"], "van Berg et al.");
  EXPECT_EQ(works[4]["year"], "1999");
  EXPECT_EQ(works[4]["inline"], "(van Berg et al., 1999)");
  EXPECT_EQ(works[2]["container"], "Water");
  EXPECT_EQ(works[2]["inline"], "(Smith, 2019)");
}

// Markup tags are stripped from the title and container, but a bare ampersand is kept.
TEST_F(EndpointsTest, SummaryShowsTitlesAsPlainText) {
  const std::string id =
      fixture_.add({{"title", "No <i>one</i>"}, {"container-title", "<b>Water</b> &c"}});
  for (const Json& work : Works({{"q", ""}})) {
    if (work["id"] != id) continue;
    EXPECT_EQ(work["title"], "No one");
    EXPECT_EQ(work["container"], "Water &c");
    // Returning here skips the failure below, which fires only if the work is not listed.
    return;
  }
  ADD_FAILURE() << "the work is not listed";
}

TEST_F(EndpointsTest, ChosenIdsComeFirstOutsideTheLimit) {
  // The search is cut to the limit first (Brown, Smith 2019), then the chosen
  // works are taken out of it and put before it.
  EXPECT_EQ(Ids({{"ids", smith2020_ + "," + kept_}, {"limit", "2"}}),
            (std::vector<std::string>{smith2020_, kept_, smith2019_}));
  // With limit 1 the cut keeps only Brown, which is chosen, so the result is just the chosen
  // works: chosen works do not count toward the limit.
  EXPECT_EQ(Ids({{"ids", smith2020_ + "," + kept_}, {"limit", "1"}}),
            (std::vector<std::string>{smith2020_, kept_}));
  // They need not match q.
  EXPECT_EQ(Ids({{"ids", kept_}, {"q", "rivers"}}), (std::vector<std::string>{kept_, smith2019_}));
  // Once each, under the surviving id; unknown, trashed, empty and untrimmed pieces name nothing.
  EXPECT_EQ(Ids({{"ids", folded_ + "," + kept_ + ",," + trashed_ + ",nothing, " + smith2019_ + ","},
                 {"q", "lakes"}}),
            (std::vector<std::string>{kept_, smith2020_}));
}

// Works with equal author and year sort by id, checked against the ids sorted as strings.
TEST_F(EndpointsTest, EqualAuthorAndYearKeepIdOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(fixture_.add(work_fields(Json::array({person("Twin")}), 2000, "T")));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(Ids({{"q", "twin"}}), ids);
}

// Digits with an optional single leading plus are read. The default is 50 and the value is clamped
// to 1..500.
TEST(WorksLimit, ReadsPlusAndDigitsClamped) {
  struct Case {
    std::optional<std::string> limit;
    std::uint64_t expected;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 50},
                                         {"0", 1},
                                         {"7", 7},
                                         {"+7", 7},
                                         {"500", 500},
                                         {"501", 500},
                                         {"1000", 500},
                                         {"18446744073709551615", 500},
                                         {"18446744073709551616", 50},
                                         {"abc", 50},
                                         {"", 50},
                                         {"+", 50},
                                         {"-1", 50},
                                         {" 5", 50},
                                         {"5 ", 50},
                                         {"++5", 50}}) {
    std::map<std::string, std::string> query;
    if (c.limit) query["limit"] = *c.limit;
    EXPECT_EQ(works_limit(query), c.expected) << c.limit.value_or("(none)");
  }
}

// Splits at white space, including a multibyte sequence, and keeps punctuation attached to its
// word.
TEST(SearchWords, LowerCasedAndSplitAtWhiteSpace) {
  EXPECT_EQ(search_words("  Smith\t2020\xE2\x80\x83O'Brien, "),
            (std::vector<std::string>{"smith", "2020", "o'brien,"}));
  // The full mapping: a final capital sigma becomes the final sigma.
  EXPECT_EQ(search_words("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            std::vector<std::string>{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"});
  // White space alone gives no words.
  EXPECT_TRUE(search_words(" \n ").empty());
}

// Ids are answered as sent: the duplicate smith2019_ gets two entries. Trashed and unknown ids go
// to unknown, in request order.
TEST_F(EndpointsTest, ItemsAnswerEveryIdAsSent) {
  const Json items = Items("{\"ids\": [\"" + folded_ + "\", \"" + trashed_ + "\", \"nothing\", \"" +
                           smith2019_ + "\", \"" + smith2019_ + "\"]}");
  ASSERT_EQ(items["items"].size(), 3u);
  // A merged id is echoed, with the survivor's record.
  const Json survivor = Items("{\"ids\": [\"" + kept_ + "\"]}")["items"][0];
  EXPECT_EQ(items["items"][0]["id"], folded_);
  // The merged id keeps its own id in the answer but carries the survivor's record and keys.
  EXPECT_EQ(items["items"][0]["csl"], survivor["csl"]);
  EXPECT_EQ(items["items"][0]["keys"], survivor["keys"]);
  EXPECT_EQ(survivor["csl"]["DOI"], "10.1000/same");
  // Keys are derived from the record, here a DOI key from its DOI.
  EXPECT_EQ(survivor["keys"][0]["kind"], "doi");
  EXPECT_EQ(items["items"][1], items["items"][2]);
  EXPECT_EQ(items["unknown"], Json::array({trashed_, "nothing"}));
  // Only the variables a document carries.
  const Json& csl = items["items"][1]["csl"];
  EXPECT_EQ(csl["container-title"], "Water");
  // The record omits library bookkeeping such as date-added, and keys are given beside it, not
  // inside.
  EXPECT_FALSE(csl.contains("date-added"));
  EXPECT_FALSE(csl.contains("keys"));

  // Trashing after the first call makes the same id unknown on the next one.
  fixture_.trash(smith2019_);
  EXPECT_EQ(Items("{\"ids\": [\"" + smith2019_ + "\"]}")["unknown"], Json::array({smith2019_}));
  EXPECT_EQ(write_lossy_json(Items(R"({"ids": []})")), R"({"items":[],"unknown":[]})");
}

TEST_F(EndpointsTest, ItemsReadTheBodyBeforeTheLibrary) {
  // A library that cannot be opened still lets a bad body be refused as such.
  ServiceLibrary broken([] { return Result<cite::Library>(CiteError::message("broken")); });
  // A non-string id is a body error and is refused before the opener is tried, so it is not marked
  // unavailable.
  Handled bad = handle_items(broken, R"({"ids": [1]})");
  ASSERT_TRUE(std::holds_alternative<ServiceError>(bad));
  EXPECT_FALSE(std::get<ServiceError>(bad).unavailable);
  Handled good = handle_items(broken, R"({"ids": []})");
  ASSERT_TRUE(std::holds_alternative<ServiceError>(good));
  EXPECT_EQ(std::get<ServiceError>(good),
            (ServiceError{true, "The VeskCite library cannot be opened: broken"}));
}

}  // namespace
}  // namespace vesk::service
