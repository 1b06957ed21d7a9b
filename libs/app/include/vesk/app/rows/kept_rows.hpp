#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/curation/view_changes.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/store/session.hpp"

// The rows the library window lists, kept with the open session: every work's
// row and the groups' rows with the text of their replies, made again after
// each step only for what the step's entries touched. They are always what
// list_work_rows and list_collection_rows give for the session's state.
namespace vesk::app {

class KeptRows final : public cite::StateFollower {
 public:
  KeptRows() = default;
  KeptRows(const KeptRows&) = delete;
  KeptRows& operator=(const KeptRows&) = delete;

  void restart() override;
  void note(const std::vector<cite::Entry>& entries) override;

  // Makes again what the steps since the last call touched. `state` must be
  // the state of the session this follows, as it stands now.
  void bring_up_to(const cite::LibraryState& state);

  // The reply text of list_work_rows(state, trashed): work_rows_json, written.
  std::string list_text(bool trashed) const;
  // How many rows list_work_rows(state, trashed) has.
  std::size_t count(bool trashed) const;

  // The written row of `id` as list_work_rows lists it (in the Trash or not)
  // and its title in lower case; nothing when neither list has a row of `id`.
  struct Listed {
    std::string_view text;
    std::string_view title_key;
  };
  std::optional<Listed> listed(std::string_view id) const;

  // The reply text of list_collection_rows(state), and its rows.
  const std::string& collections_text() const { return collections_text_; }
  const std::vector<CollectionRow>& collections() const { return collection_rows_; }

 private:
  struct Kept {
    std::string_view id;     // the key it is kept under
    std::string text;        // the compact JSON of the row
    std::string author_key;  // lower-cased, as library_order compares
    std::string year;
    std::string title_key;
    bool trashed = false;
  };
  // Library order, ties in ascending id: the order of list_work_rows.
  struct Before {
    bool operator()(const Kept* a, const Kept* b) const;
  };
  // What a note, attachment or membership was counted for when last read.
  struct Joined {
    std::string work;        // its "work", as written
    std::string collection;  // a membership's "collection", as written
  };

  void drop();
  void rebuild(const cite::LibraryState& state);
  // Reads the thing again into the indexes; the ids of the works it counted
  // for before and counts for now go to `works`, a membership's groups to `groups`.
  void reindex(const cite::LibraryState& state, cite::EntityKind kind, const std::string& id,
               cite::IdSet& works, cite::IdSet& groups);
  // Makes the row of the view `id` again, or drops it when none is listed.
  void remake(const cite::LibraryState& state, const std::string& id);
  // The row of `id` as the state and the joins give it, if it is listed; its
  // `id` is left for the caller to point at the key it keeps it under. Reads
  // only, so rows are made side by side.
  std::optional<Kept> make_row(const cite::LibraryState& state, const std::string& id) const;
  void fill_joins(const cite::LibraryState& state, WorkRow& row) const;
  // The groups that hold a membership of any work that resolves to `view`.
  void groups_of(const cite::LibraryState& state, const std::string& view,
                 cite::IdSet& groups) const;
  void remake_collections(const cite::LibraryState& state, const cite::IdSet& groups);
  std::uint64_t filed_count(const cite::LibraryState& state, const std::string& group) const;
  void write_collections();

  cite::ViewChanges changes_;
  std::map<std::string, Kept, std::less<>> rows_;  // by id: the listed works
  std::set<const Kept*, Before> order_[2];         // [trashed]
  // Notes, attachments and memberships by kind and id, and by the work they name.
  std::map<cite::ThingRef, Joined> joined_;
  std::map<std::string, std::set<cite::ThingRef>, std::less<>> by_work_;
  std::map<std::string, cite::IdSet, std::less<>> by_group_;  // group id to membership ids
  std::map<std::string, CollectionRow, std::less<>> collection_by_id_;
  std::vector<CollectionRow> collection_rows_;
  std::string collections_text_ = "[]";
};

// The session's kept rows brought up to date with its state; valid until the
// next call on the session. Fails as Session::state does.
Result<KeptRows*> kept_rows(cite::Session& session);

}  // namespace vesk::app
