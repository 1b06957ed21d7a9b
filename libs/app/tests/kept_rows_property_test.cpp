// The rows a window keeps beside a session, while several devices and
// processes write to its library.
#include <gtest/gtest.h>

#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/store/session.hpp"
#include "vesk/testing/session_property.hpp"

namespace vesk::app {
namespace {

using cite::Session;
using vesk::testing::SessionPropertyTest;

// The rows a session keeps, made again only where each step's entries reach,
// must always be what listing the logs afresh gives, byte for byte.
class KeptRowsPropertyTest : public SessionPropertyTest {
 protected:
  KeptRowsPropertyTest() : SessionPropertyTest(/*rich=*/true) {}

  void ExpectKeptRowsAreFresh(Session& session, std::size_t step) {
    auto rows = kept_rows(session);
    ASSERT_TRUE(rows) << rows.error().text;
    auto fresh = cite::load_library_state(library_);
    ASSERT_TRUE(fresh);
    for (bool trashed : {false, true}) {
      const std::vector<WorkRow> listed = list_work_rows(*fresh, trashed);
      ASSERT_EQ((*rows)->list_text(trashed), write_lossy_json(work_rows_json(listed)))
          << "step " << step << (trashed ? ", the Trash" : "");
      ASSERT_EQ((*rows)->count(trashed), listed.size());
    }
    OrderedJson groups = OrderedJson::array();
    for (const CollectionRow& row : list_collection_rows(*fresh)) {
      groups.push_back(collection_row_json(row));
    }
    ASSERT_EQ((*rows)->collections_text(), write_lossy_json(groups)) << "step " << step;
  }
};

TEST_P(KeptRowsPropertyTest, KeptRowsAreAlwaysWhatAFreshListingGives) {
  Session session(library_);
  Session other_process(library_);
  RunSteps(session, other_process, {.plain_calls = false, .changed_logs = 5},
           [&](std::size_t step, std::uint64_t) {
             // Now and then several steps pass before the rows are asked for.
             if (writes_.Chance(70)) ExpectKeptRowsAreFresh(session, step);
           });
  if (HasFatalFailure()) return;
  ExpectKeptRowsAreFresh(session, vesk::testing::kSteps);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeptRowsPropertyTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace vesk::app
