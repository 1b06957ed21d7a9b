#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"

// What the library window lists and shows of works: one row a work, in the
// library's order, and one work's fields for the detail pane. Everything here
// reads a replayed state and keeps nothing of it.
namespace vesk::app {

// One work as the window lists it; the page filters, searches and sorts on
// these fields alone.
struct WorkRow {
  std::string id;
  std::string title;
  std::string author;  // the author label
  std::string year;
  std::string inline_label;  // "(author, year)"
  std::string kind;          // the CSL type
  bool read = false;
  bool favourite = false;
  std::optional<std::uint8_t> rating;  // a whole number from 1 to 255
  bool has_note = false;
  std::string read_at;
  bool has_pdf = false;
  std::uint64_t attachments = 0;
  std::string added;
  std::vector<std::string> collections;  // one entry per live membership, by membership id

  bool operator==(const WorkRow&) const = default;
};

// What rows need of the other entities, gathered once per state. A note,
// attachment or membership counts for the work its "work" names, followed
// through the redirects of merged works, so a work carries what was folded into it.
class WorkJoins {
 public:
  explicit WorkJoins(const cite::LibraryState& state);

  // Fills has_note, attachments, has_pdf and collections of `row`.
  void fill(WorkRow& row) const;

 private:
  struct Files {
    std::uint64_t count = 0;
    bool pdf = false;
  };

  std::map<std::string, std::vector<std::string>, std::less<>> collections_;
  cite::IdSet noted_;
  std::map<std::string, Files, std::less<>> files_;
};

// The row of a work's view (work_to_csl) with no joins: no collections, no
// attachments, no note, no PDF.
WorkRow work_row(const cite::EntityState& view);

// The rows of every work whose view is in the Trash (`trashed`) or not, in
// library_order; a work merged into another is listed through that one.
std::vector<WorkRow> list_work_rows(const cite::LibraryState& state, bool trashed);
// The row of `id` exactly as list_work_rows gives it, or nothing when that list
// holds no row of `id`.
std::optional<WorkRow> find_work_row(const cite::LibraryState& state, std::string_view id,
                                     bool trashed);

// Author, then year, then title: author and title case-blind, the year by its
// bytes (so "" first and a year of letters after every year of digits).
bool library_order(const WorkRow& a, const WorkRow& b);
// Sorts stably in library_order, lowering each text once.
void sort_rows(std::vector<WorkRow>& rows);

// One CSL name as text: its literal, else "particle family, given"; nothing for
// a name without any of them, or a value that is no object. Parts trimmed.
std::optional<std::string> csl_name_text(const Json& name);

// One work's fields for the detail pane.
struct WorkDetail {
  std::string id;
  std::map<std::string, std::string> fields;  // what reads as one text
  std::vector<std::string> structured;        // the names of the rest, ascending
  bool trashed = false;
  std::optional<std::string> note;  // the live notes' bodies, whole, joined by a blank line
};
// The detail of exactly `id` (no redirect is followed), or "No record {id}".
Result<WorkDetail> work_detail(const cite::LibraryState& state, std::string_view id);

// The reply records, members in their declared order.
OrderedJson work_row_json(const WorkRow& row);
OrderedJson work_rows_json(const std::vector<WorkRow>& rows);
// The text write_lossy_json gives for work_row_json(row), written without the record.
std::string work_row_text(const WorkRow& row);
OrderedJson work_detail_json(const WorkDetail& detail);

}  // namespace vesk::app
