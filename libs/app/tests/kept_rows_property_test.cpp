// The rows a window keeps beside a session, while several devices and
// processes write to its library.
#include <gtest/gtest.h>

#include "session_property_fixture.hpp"
#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/store/session.hpp"

namespace vesk::app {
namespace {

using cite::Session;
using cite::testing::kStart;
using cite::testing::SessionPropertyTest;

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
  std::uint64_t now = kStart;
  for (std::size_t step = 0; step < 300; ++step) {
    now += writes_.Pick(20);
    switch (writes_.Pick(10)) {
      case 0:
      case 1:
      case 2:
        OtherDeviceAppends(now);
        break;
      case 3:
        if (writes_.Chance(30)) {
          SameStampAgain();
        } else {
          StaleProcessAppends(now);
        }
        break;
      case 4:
        SessionOperates(other_process, now);
        break;
      case 5:
        if (writes_.Chance(5)) {
          SomeoneChangesALog();
          break;
        }
        [[fallthrough]];
      default:
        SessionOperates(session, now);
        break;
    }
    if (writes_.Chance(20)) {
      auto clock = cite::library_clock(library_, now);
      ASSERT_TRUE(clock);
      stale_clock_ = *clock;
    }
    // Now and then several steps pass before the rows are asked for.
    if (writes_.Chance(70)) ExpectKeptRowsAreFresh(session, step);
    if (HasFatalFailure()) return;
  }
  ExpectKeptRowsAreFresh(session, 300);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeptRowsPropertyTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace vesk::app
