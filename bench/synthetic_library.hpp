#pragma once

// A synthetic library for the benchmarks: the logs of two devices, one that
// imports works and one that edits them at the same time, about fifteen
// entries a work.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/base/utc_time.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::cite::bench {

inline const std::string kImporter = "aaaaaaaaaaaa";
inline const std::string kEditor = "bbbbbbbbbbbb";
constexpr std::uint64_t kStart = 1709625600000;  // 2024-03-05

inline std::string ulid(char kind, int n) {
  std::string digits = std::to_string(n);
  return "01HR" + std::string(1, kind) + std::string(21 - digits.size(), '0') + digits;
}

// One device's log being written, each entry a tick of its own clock.
class LogText {
 public:
  explicit LogText(std::string device) : clock_{std::move(device), kStart, 0} {}

  void add(std::uint64_t ms, const Entity& entity, const std::string& id, const char* field,
           Json value, bool edit = false) {
    clock_ = tick(clock_, ms);
    Entry entry = new_entry(clock_, entity, id, field, std::move(value));
    if (edit) entry = mark_edit_origin(std::move(entry));
    (void)append_entry_line(text_, entry);
    ++count_;
  }
  void save(const std::filesystem::path& dir) const {
    std::ofstream(dir / (clock_.device + ".jsonl"), std::ios::binary) << text_;
  }
  std::size_t count() const { return count_; }

 private:
  Hlc clock_;
  std::string text_;
  std::size_t count_ = 0;
};

inline Json author(int n, int i) {
  return {{"family", "Family" + std::to_string((n * 7 + i) % 997)},
          {"given", "Given " + std::to_string(i)}};
}

// Writes the logs of a library of `works` works into `dir`/log and returns the
// number of entries. The importer adds every work with a dozen fields; the
// editor, working at the same time, rates, reads, files, annotates, trashes and
// merges some of them.
inline std::size_t write_synthetic_library(const std::filesystem::path& dir, int works) {
  std::filesystem::create_directories(dir / "log");
  LogText importer(kImporter);
  LogText editor(kEditor);
  importer.add(kStart, kLogEntity, kImporter, "author", "Ann Importer");
  editor.add(kStart, kLogEntity, kEditor, "author", "Bob Editor");
  for (int c = 0; c < 20; ++c) {
    editor.add(kStart, kCollection, ulid('C', c), "name", "Collection " + std::to_string(c));
    editor.add(kStart, kCollection, ulid('C', c), "kind", "collection");
  }
  for (int n = 0; n < works; ++n) {
    std::uint64_t ms = kStart + n * 100;
    std::string id = ulid('W', n);
    std::string number = std::to_string(n);
    importer.add(ms, kWork, id, "type", n % 5 == 0 ? "preprint" : "article-journal");
    importer.add(ms, kWork, id, "title", "A study of the replay of log number " + number);
    importer.add(ms, kWork, id, "author", Json::array({author(n, 0), author(n, 1), author(n, 2)}));
    importer.add(ms, kWork, id, "issued", {{"date-parts", {{2000 + n % 24, 1 + n % 12}}}});
    importer.add(ms, kWork, id, "container-title", "Journal of Synthetic Results");
    importer.add(ms, kWork, id, "volume", std::to_string(n % 40));
    importer.add(ms, kWork, id, "page",
                 std::to_string(n % 300) + "-" + std::to_string(n % 300 + 9));
    importer.add(ms, kWork, id, "DOI", "10.1000/synthetic." + number);
    importer.add(ms, kWork, id, "URL", "https://journal.example/articles/" + number);
    importer.add(ms, kWork, id, "abstract", std::string(200, 'a' + n % 26));
    importer.add(ms, kWork, id, "language", "en");
    importer.add(ms, kWork, id, "date-added", format_utc_seconds(ms));
    importer.add(
        ms, kWork, id, "keys",
        Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1000/synthetic." + number}},
                     {{"keying", 2}, {"kind", "title-author"}, {"value", number + "|family"}}}));
    std::uint64_t later = ms + 50;
    if (n % 2 == 0) editor.add(later, kWork, id, "rating", n % 6, true);
    if (n % 2 == 1) editor.add(later, kWork, id, "read-state", "read", true);
    if (n % 3 == 0) {
      std::string m = ulid('M', n);
      editor.add(later, kMembership, m, "collection", ulid('C', n % 20));
      editor.add(later, kMembership, m, "work", id);
    }
    if (n % 10 == 0) {
      editor.add(later, kNote, ulid('N', n), "work", id);
      editor.add(later, kNote, ulid('N', n), "text", "A note on work " + number);
    }
    if (n % 20 == 1) editor.add(later, kWork, id, "deleted", true);
    if (n % 20 == 5) {
      std::string pair = ulid('W', n - 1) + ":" + id;
      editor.add(later, kPair, pair, "relation", "same");
      editor.add(later, kPair, pair, "evidence", Json::array({"doi"}));
      editor.add(later, kPair, pair, "keying", 2);
    }
  }
  importer.save(dir / "log");
  editor.save(dir / "log");
  return importer.count() + editor.count();
}

// Writes a third device's log into `dir`/log: `copies` more works that copy
// the first ones' title, authors and DOI, so that the Duplicates view has that
// many pairs to show.
inline void write_synthetic_copies(const std::filesystem::path& dir, int copies) {
  LogText copier("cccccccccccc");
  copier.add(kStart, kLogEntity, "cccccccccccc", "author", "Cy Copier");
  for (int n = 0; n < copies; ++n) {
    std::uint64_t ms = kStart + n * 100 + 70;
    std::string id = ulid('D', n);
    std::string number = std::to_string(n);
    copier.add(ms, kWork, id, "type", "article-journal");
    copier.add(ms, kWork, id, "title", "A study of the replay of log number " + number);
    copier.add(ms, kWork, id, "author", Json::array({author(n, 0), author(n, 1), author(n, 2)}));
    copier.add(ms, kWork, id, "issued", {{"date-parts", {{2000 + n % 24, 1 + n % 12}}}});
    copier.add(ms, kWork, id, "DOI", "10.1000/synthetic." + number);
    copier.add(ms, kWork, id, "date-added", format_utc_seconds(ms));
    copier.add(
        ms, kWork, id, "keys",
        Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1000/synthetic." + number}},
                     {{"keying", 2}, {"kind", "title-author"}, {"value", number + "|family"}}}));
  }
  copier.save(dir / "log");
}

}  // namespace vesk::cite::bench
