/*
 * Writes the chosen works to a BibTeX file picked in a save dialog. export_selection builds each
 * item from the work's fields, dropping nulls and library-only fields, and gives it a citation
 * key. export_key_candidate builds the key from the id without the characters BibTeX readers break
 * on, or failing that from author and year; unique_key then adds a suffix if the key is taken.
 * exported_bibtex writes the text with a header. The reply counts the works written and lists any
 * fields the writer dropped.
 */
#include "vesk/app/commands/export_commands.hpp"

#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/base/version.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/formats/bibtex_writer.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/suite/about.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// What a BibTeX reader ends or mangles a key at.
bool breaks_key(char32_t c) {
  // C0 controls, DEL and C1 controls, then any White_Space, then the listed punctuation.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (unicode::is_white_space(c)) return true;
  return std::u32string_view(U",{}\"#%~\\").find(c) != std::u32string_view::npos;
}

// Removes everything from the first `mark` to the end: "Doe and Roe" cut at " and " gives "Doe";
// text without the mark is returned whole.
std::string cut_at(std::string text, std::string_view mark) {
  if (auto at = text.find(mark); at != std::string::npos) text.erase(at);
  return text;
}

// If "doe2020" is taken, the key becomes "doe2020a" through "doe2020z", then "doe2020-1",
// "doe2020-2" and so on; the set is finite, so the second loop always ends.
std::string unique_key(const std::string& candidate, const std::set<std::string>& used) {
  if (!used.contains(candidate)) return candidate;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string key = candidate + letter;
    if (!used.contains(key)) return key;
  }
  for (std::uint64_t n = 1;; ++n) {
    std::string key = candidate + "-" + std::to_string(n);
    if (!used.contains(key)) return key;
  }
}

std::string display(const fs::path& path) { return unicode::lossy_utf8(path.native()); }

// A task: the selection is made under the lock, then the dialog is open and the
// file written with none held.
Result<OrderedJson> export_bibtex_dialog(App& app, const Json& args) {
  const std::vector<std::string> ids = text_list_arg(args, "ids");
  // An empty choice is refused before the lock, so it answers even with no library open.
  if (ids.empty()) return CiteError::message("Choose at least one reference to export");
  std::vector<Json> items;
  auto selected = with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    auto chosen = export_selection(**state, ids);
    if (!chosen) return chosen.error();
    items = std::move(*chosen);
    return OrderedJson(nullptr);
  });
  if (!selected) return selected.error();

  auto answer = ask_dialog(
      app, {DialogRequest::Kind::Save, "Export BibTeX", "references.bib", {{"BibTeX", {"bib"}}}});
  if (!answer) return answer.error();
  // A cancelled dialog gives null, and nothing is written.
  if (!*answer) return OrderedJson(nullptr);
  fs::path target = **answer;
  // When ".bib" is added, a file that already has the new name stops the export rather than being
  // replaced.
  if (!target.has_extension()) {
    target += ".bib";
    // The dialog asked about replacing the name chosen, not this one.
    platform::FileFacts facts;
    if (!platform::file_system().facts(target, facts)) {
      return CiteError::message(display(target) +
                                " already exists; choose it by name to replace it");
    }
  }

  // The text is built from the copied items, with no lock held.
  cite::BibtexOutput out = exported_bibtex(items);
  if (auto failure = platform::save_file(target, out.text)) {
    return CiteError::message("Could not write " + display(target) + ": " +
                              std::string(failure.reason()));
  }
  OrderedJson dropped = OrderedJson::array();
  for (const cite::DroppedField& field : out.dropped) {
    dropped.push_back(cite::print_dropped_field(field));
  }
  // "written" counts the items selected, one per id.
  return OrderedJson{{"written", static_cast<std::uint64_t>(items.size())},
                     {"dropped", std::move(dropped)}};
}

}  // namespace

// The header is built from the suite display name and kVersion and is put before the entries.
cite::BibtexOutput exported_bibtex(std::span<const Json> items) {
  cite::BibtexOutput out = cite::export_bibtex(items);
  out.text = cite::bibtex_with_header(out.text, suite::suite_display_name("Zavo", kVersion));
  return out;
}

// An id of " Doe, 2020 " gives "Doe2020"; an id made only of such characters falls back to the
// author label and year, and "ref" is used when both are empty.
std::string export_key_candidate(const Json::object_t& fields) {
  std::string key;
  const std::string id_text = cite::field_text(fields, "id");
  std::string_view id = unicode::trim_white_space(id_text);
  for (std::size_t pos = 0; pos < id.size();) {
    char32_t c = unicode::next_char(id, pos);
    if (!breaks_key(c)) unicode::append_char(key, c);
  }
  if (!key.empty()) return key;

  // Cutting at " and " and then at " et al." keeps only the first name; its letters and digits are
  // kept, lowercased, and then the year is appended.
  const std::string name = cut_at(cut_at(cite::author_label(fields), " and "), " et al.");
  std::string kept;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = unicode::next_char(name, pos);
    if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) unicode::append_char(kept, c);
  }
  key = unicode::to_lower(kept) + cite::work_year(fields);
  return key.empty() ? "ref" : key;
}

Result<std::vector<Json>> export_selection(const cite::LibraryState& state,
                                           const std::vector<std::string>& ids) {
  std::set<std::string> used;
  std::vector<Json> items;
  items.reserve(ids.size());
  for (const std::string& id : ids) {
    auto work = state.works.find(id);
    // A work in the Trash is refused here, unlike in chosen_items.
    if (work == state.works.end() || work->second.deleted) {
      return CiteError::message("No record " + id);
    }
    const Json::object_t fields = cite::built_entity(work->second).fields;
    // `used` grows as ids are read, so the earlier id in the list keeps the bare key and a later
    // clash gets the suffix.
    std::string key = unique_key(export_key_candidate(fields), used);
    used.insert(key);
    // The library's own members are its bookkeeping, which no other program reads.
    Json::object_t item;
    for (const auto& [name, value] : fields) {
      if (value.is_null() || cite::is_library_field(name)) continue;
      item.emplace(name, value);
    }
    // The exported id is the citation key, not the library's record id.
    item["id"] = std::move(key);
    items.emplace_back(std::move(item));
  }
  return items;
}

void add_export_commands(CommandTable& table) {
  // Mode::Async marks it as a task, which lets the dialog stay open without holding the lock.
  table.add({"export_bibtex_dialog", "", {text_list("ids")}, &export_bibtex_dialog, Mode::Async});
}

}  // namespace vesk::app
