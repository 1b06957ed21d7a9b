// The window and the local service it starts, in one process with one library
// open, work on the one session of its folder.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_fixture.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/service/service_library.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::app {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

class SharedLibraryTest : public testing::CommandFixture {
 protected:
  SharedLibraryTest() { OpenLibrary(); }

  // The state the service's reader is given, and whether it holds `id`.
  const cite::LibraryState* Served(const std::string& id, bool& holds) {
    const cite::LibraryState* served = nullptr;
    service::Handled handled = service_.read(
        [&](const cite::Library&, const cite::LibraryState& state) -> service::Handled {
          served = &state;
          return Json(state.works.contains(id));
        });
    EXPECT_TRUE(std::holds_alternative<Json>(handled));
    holds = std::holds_alternative<Json>(handled) && std::get<Json>(handled) == Json(true);
    return served;
  }
  // The window's state, and how often its session has read every log whole.
  const cite::LibraryState* WindowState(std::uint64_t& whole_readings) {
    auto open = app_.open.lock();
    EXPECT_TRUE(open && **open);
    auto session = (**open)->hold();
    auto state = session->state();
    EXPECT_TRUE(state);
    whole_readings = session->whole_readings();
    return state ? *state : nullptr;
  }
  std::string CreateWork(const std::string& title) {
    auto made = Run("create_work", Json::object({{"fields", {{"title", title}}}}));
    EXPECT_TRUE(made);
    return made ? (*made)["id"].get<std::string>() : "";
  }
  std::size_t Found(const std::string& q) {
    service::Handled handled = service::handle_works(service_, {{"q", q}});
    EXPECT_TRUE(std::holds_alternative<Json>(handled));
    return std::holds_alternative<Json>(handled) ? std::get<Json>(handled)["works"].size() : 0;
  }

  service::ServiceLibrary service_{[this] { return cite::open_library(library_.path); }};
};

TEST_F(SharedLibraryTest, EachSeesTheOthersEditAtOnceInOneState) {
  EXPECT_EQ(Found("lakes"), 0u);
  const std::string id = CreateWork("Lakes of the window");
  bool holds = false;
  const cite::LibraryState* served = Served(id, holds);
  EXPECT_TRUE(holds);
  EXPECT_EQ(Found("lakes"), 1u);

  service::Handled written = service_.write([&](cite::HeldLibrary& held) -> Result<Json> {
    auto set = cite::set_note(held, id, std::string("From the service"), kNow);
    if (!set) return std::move(set).error();
    return Json(nullptr);
  });
  EXPECT_TRUE(std::holds_alternative<Json>(written));
  EXPECT_NE(Outcome("work_detail", {{"id", id}}).find("From the service"), std::string::npos);

  std::uint64_t whole_readings = 0;
  EXPECT_EQ(WindowState(whole_readings), served);
  EXPECT_EQ(whole_readings, 1u);
}

// The window's operations wait for the service's readers and the readers for
// them: no reader's call overlaps a window's hold, and each sees every edit
// made before it.
TEST_F(SharedLibraryTest, ServiceReadersAndWindowOperationsNeverOverlap) {
  constexpr int kEdits = 20;
  std::atomic<bool> done{false};
  std::atomic<bool> window_holds{false};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        service::Handled handled =
            service_.read([&](const cite::Library&, const cite::LibraryState&) -> service::Handled {
              for (int y = 0; y < 8 && !window_holds.load(); ++y) std::this_thread::yield();
              if (window_holds.load()) ++overlaps;
              return Json(nullptr);
            });
        EXPECT_TRUE(std::holds_alternative<Json>(handled));
        if (r == 0) (void)Found("lakes");
      }
    });
  }
  for (int i = 0; i < kEdits; ++i) {
    {
      // As with_open_library holds it.
      auto open = app_.open.lock();
      ASSERT_TRUE(open && **open);
      auto session = (**open)->hold();
      window_holds = true;
      for (int y = 0; y < 8; ++y) std::this_thread::yield();
      auto made = session->run([&](cite::HeldLibrary& held) {
        return cite::create_work(held, {{"title", "Lakes " + std::to_string(i)}}, kNow + i);
      });
      EXPECT_TRUE(made);
      window_holds = false;
    }
    // The readers' turn, between two operations.
    for (int y = 0; y < 100; ++y) std::this_thread::yield();
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(Found("lakes"), static_cast<std::size_t>(kEdits));
}

// The service keeps the library while the window shows another, and the window
// that comes back to it finds the same session, read once.
TEST_F(SharedLibraryTest, TheWindowLeavesAndComesBackToTheServicesSession) {
  const std::string id = CreateWork("Rivers");
  auto other = cite::create_library(folder_ / "other");
  ASSERT_TRUE(other);
  {
    auto open = app_.open.lock();
    ASSERT_TRUE(open);
    (*open)->emplace(*other);
  }
  bool holds = false;
  const cite::LibraryState* served = Served(id, holds);
  EXPECT_TRUE(holds);
  {
    auto open = app_.open.lock();
    ASSERT_TRUE(open);
    (*open)->emplace(library_);
  }
  std::uint64_t whole_readings = 0;
  EXPECT_EQ(WindowState(whole_readings), served);
  EXPECT_EQ(whole_readings, 1u);
}

// A folder that takes the account's library id is opened afresh by the window;
// the service, given the folder under its new id, joins the window there.
TEST_F(SharedLibraryTest, AfterAnAdoptionTheServiceFollowsTheWindow) {
  const std::string id = CreateWork("Kept");
  bool holds = false;
  ASSERT_NE(Served(id, holds), nullptr);
  ASSERT_TRUE(Run("use_library", {{"id", "ACCOUNTLIBRARY0001"}}));
  std::string served_id;
  service::Handled handled =
      service_.read([&](const cite::Library& library, const cite::LibraryState&) {
        served_id = library.id;
        return service::Handled(Json(nullptr));
      });
  EXPECT_EQ(served_id, "ACCOUNTLIBRARY0001");
  std::uint64_t whole_readings = 0;
  EXPECT_EQ(WindowState(whole_readings), Served(id, holds));
  EXPECT_TRUE(holds);
}

}  // namespace
}  // namespace vesk::app
