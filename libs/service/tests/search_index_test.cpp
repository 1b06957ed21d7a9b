/*
 * Checks that the works search served through handle_works, which reads the index the service
 * session keeps, matches search_works run on a library state freshly loaded from the logs after
 * each kind of change. EndpointsFixture supplies the library, its session and the named works.
 * ExpectSearchesAreFresh runs a fixed set of queries both ways and tags any mismatch with the
 * change just made.
 */
#include "vesk/service/search_index.hpp"

#include "endpoints_fixture.hpp"
#include "service_test_support.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::service {
namespace {

using testing::kNow;
using testing::person;
using testing::work_fields;

// The service's search reads the index its session keeps; after any change it
// must answer what a search of the logs replayed afresh answers.
class SearchIndexTest : public testing::EndpointsFixture {
 protected:
  // The queries cover no filter, one-word and two-word text, a limit, and an id list holding a
  // folded, a trashed and an unknown id. The session's answer must be a Json equal to the fresh
  // search wrapped in a works field.
  void ExpectSearchesAreFresh(const std::string& after) {
    auto fresh = cite::load_library_state(fixture_.library());
    ASSERT_TRUE(fresh.ok());
    const std::map<std::string, std::string> queries[] = {
        {},
        {{"q", "smith"}},
        {{"q", "merged"}},
        {{"q", "lakes 2020"}},
        {{"limit", "2"}},
        {{"ids", folded_ + "," + trashed_ + ",nothing"}}};
    for (const auto& query : queries) {
      Handled handled = handle_works(library_, query);
      ASSERT_TRUE(std::holds_alternative<Json>(handled)) << after;
      EXPECT_EQ(std::get<Json>(handled), Json::object({{"works", search_works(*fresh, query)}}))
          << after << ", q=" << (query.contains("q") ? query.at("q") : "");
    }
  }
  const cite::Library& Library() const { return fixture_.library(); }
  // Each edit takes now_++, so stamps rise by one per change, starting 1000 after kNow.
  std::uint64_t now_ = kNow + 1000;
};

// The changes run in sequence on one library, each followed by a full comparison: add, retitle,
// restore from the Trash, trash, edit a merged work, purge, and finally trash the newly added
// work.
TEST_F(SearchIndexTest, SearchFollowsEveryChangeToTheLibrary) {
  ExpectSearchesAreFresh("the first search");
  const std::string added =
      fixture_.add(work_fields(Json::array({person("Adams")}), 2021, "Lakes anew"));
  ExpectSearchesAreFresh("a work added");
  ASSERT_TRUE(
      cite::set_work_field(Library(), smith2019_, "title", Json("Lakes of the south"), now_++));
  ExpectSearchesAreFresh("a title changed");
  ASSERT_TRUE(cite::set_trashed(Library(), trashed_, false, now_++));
  ExpectSearchesAreFresh("a work back from the Trash");
  fixture_.trash(smith2020_);
  ExpectSearchesAreFresh("a work to the Trash");
  ASSERT_TRUE(cite::set_work_field(Library(), folded_, "title", Json("Folded anew"), now_++));
  ExpectSearchesAreFresh("a merged work edited");
  ASSERT_TRUE(cite::purge_works(Library(), {smith2020_}, now_++));
  ExpectSearchesAreFresh("a work purged");
  ASSERT_TRUE(cite::set_trashed(Library(), added, true, now_++));
  ExpectSearchesAreFresh("the new work trashed");
}

}  // namespace
}  // namespace vesk::service
