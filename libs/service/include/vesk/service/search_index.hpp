#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/curation/view_changes.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/store/session.hpp"

// What GET /v1/works looks in, kept with the service's session: each listed
// work's summary and its lower-cased search text, in the order the search
// sorts them, made again after each step only for the works it touched.
namespace vesk::service {

class SearchIndex final : public cite::StateFollower {
 public:
  // One work outside the Trash, neither merged into another.
  struct Work {
    std::string_view id;  // the key it is kept under
    std::string author;
    std::string container;
    std::string inline_label;
    std::string title;
    std::string year;
    std::string text;  // work_search_text

    // work_summary of the work.
    Json summary() const;
  };

  SearchIndex() = default;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  void restart() override;
  void note(const std::vector<cite::Entry>& entries) override;

  // Makes again what the steps since the last call touched. `state` must be
  // the state of the session this follows, as it stands now.
  void bring_up_to(const cite::LibraryState& state);

  // The live works by author, then year (bytes), ties in ascending id.
  template <class Visit>
  void each(Visit visit) const {
    for (const Work* work : order_) {
      if (!visit(*work)) return;
    }
  }
  // The live work listed under exactly `id`, or null.
  const Work* find(std::string_view id) const;

 private:
  struct Before {
    bool operator()(const Work* a, const Work* b) const;
  };
  void remake(const cite::LibraryState& state, const std::string& id);

  cite::ViewChanges changes_;
  std::map<std::string, Work, std::less<>> works_;
  std::set<const Work*, Before> order_;
};

}  // namespace vesk::service
