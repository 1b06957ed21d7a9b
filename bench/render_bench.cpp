// Rendering through the embedded engine (JavaScriptCore) beside the same
// requests through citeproc under node, measured in the same run: one
// citation, 20 (a person copying a selection), 100 citations and a 500-item
// bibliography in three styles, each style's engine kept from the warm-up.
// Then format_citations' core, format_with_style, on 20 works in apa after
// its first call: the same rendering as the apa row of 20, and what is ours
// around it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/cite/citing/csl_processor.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/formats/csl_item.hpp"

namespace {

using vesk::Json;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `count` distinct works made from biblatex's examples.
std::vector<Json> works(std::size_t count) {
  // If the examples cannot be read, the loop below stops at once and the result is empty.
  auto examples =
      vesk::read_json(read_file(std::string(VESK_TEST_DATA) + "/biblatex-examples.json"));
  std::vector<Json> items;
  for (std::size_t i = 0; examples && i < count; ++i) {
    // The examples are taken in turns. With 90 examples, i = 95 takes example 5 on its second pass
    // (round 1), so it gets id W95 and its title gains " 1". That keeps repeated examples distinct
    // works.
    Json csl = (*examples)[i % examples->size()];
    std::size_t round = i / examples->size();
    // The ids W0, W1, … are the ones the citations in main refer to, so the id must follow the
    // index i.
    csl["id"] = std::string("W").append(std::to_string(i));
    if (round > 0 && csl.contains("title"))
      csl["title"] = csl["title"].get<std::string>() + " " + std::to_string(round);
    auto item = vesk::cite::read_csl_item(csl);
    // An example that read_csl_item rejects is dropped, so fewer than `count` items can come back.
    if (item) items.push_back(*item);
  }
  return items;
}

// One row of the comparison: its label, the request sent to both engines, and how many timed calls
// it gets on each side.
struct Run {
  std::string name;
  vesk::cite::ProcessorRequest request;
  int reps;
};

double median_ms(const vesk::cite::ProcessorRequest& request, int reps) {
  (void)vesk::cite::run_csl_processor(request);  // warm-up, and the thread's start
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = vesk::cite::run_csl_processor(request);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    // A failed call still counts its time; the error is only printed.
    if (!result) std::cerr << vesk::print_cite_error(result.error()) << "\n";
  }
  std::sort(times.begin(), times.end());
  // Median by index size / 2: with 5 reps the third fastest, with 1 rep the only one.
  return times[times.size() / 2];
}

// Median and 95th percentile of `reps` calls of format_with_style, after one.
std::pair<double, double> format_with_style_ms(const std::vector<Json>& items, int reps) {
  std::vector<vesk::cite::RenderItem> works;
  for (const Json& item : items) works.push_back({item["id"].get<std::string>(), item});
  (void)vesk::cite::format_with_style(works, "apa");
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto rows = vesk::cite::format_with_style(works, "apa");
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!rows) std::cerr << vesk::print_cite_error(rows.error()) << "\n";
  }
  std::sort(times.begin(), times.end());
  // The 95th percentile is the ceiling of 95% of n, less one. With 20 reps, (1900 + 99) / 100 - 1
  // = 18, the 19th fastest.
  return {times[times.size() / 2], times[(times.size() * 95 + 99) / 100 - 1]};
}

}  // namespace

int main() {
  std::vector<Run> runs;
  // Three styles by four sizes give twelve runs, in this order on both sides.
  for (const char* style : {"apa", "ieee", "chicago-notes"}) {
    auto loaded = vesk::cite::load_builtin_style(style);
    if (!loaded) return 1;
    for (std::size_t count : {1, 20, 100, 500}) {
      // The request starts with no citations. One citation per work is added below, each citing
      // only that work.
      vesk::cite::ProcessorRequest request{loaded->xml, loaded->locales, works(count), {}};
      for (std::size_t i = 0; i < count; ++i) {
        vesk::cite::CitationRequest citation{
            {{std::string("W").append(std::to_string(i)), std::nullopt}}, std::nullopt};
        // Note styles need a note number per citation, counted from 1.
        if (loaded->style_class == vesk::cite::StyleClass::Note)
          citation.note_number = static_cast<int>(i + 1);
        request.citations.push_back(std::move(citation));
      }
      // Labels such as "apa citations 20" or "apa bibliography of 500". The 500-item run gets one
      // rep, the others five.
      std::string name = std::string(style) + (count == 500 ? " bibliography of " : " citations ") +
                         std::to_string(count);
      runs.push_back({name, std::move(request), count == 500 ? 1 : 5});
    }
  }

  // All built-in locales go once into the batch, keyed by language, rather than into every
  // request.
  Json locales = Json::object();
  for (const auto& locale : vesk::cite::builtin_archive().locales)
    locales[std::string(locale.lang)] = std::string(locale.xml);
  Json batch = {{"locales", locales}, {"runs", Json::array()}};
  for (const auto& run : runs) {
    // Each request is written as JSON text and stored as a string inside the batch.
    auto text = vesk::write_json(vesk::cite::processor_request_json(run.request));
    if (!text) return 1;
    batch["runs"].push_back({{"request", *text}, {"reps", run.reps}});
  }
  std::string batch_path = "/tmp/vesk-render-bench.json";
  std::ofstream(batch_path, std::ios::binary) << *vesk::write_json(batch);
  // Every argument is wrapped in single quotes for the shell that popen starts.
  std::string command = std::string(VESK_NODE) + " '" + VESK_BENCH_DIR +
                        "/citeproc_node_bench.js' '" + VESK_CITEPROC_JS + "' '" +
                        VESK_CITEPROC_GLUE + "' '" + batch_path + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // Reads node's whole output until end of file; pclose then waits for node to exit.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::remove(batch_path.c_str());
  auto node = vesk::read_json(out);
  // Node must answer with a JSON array holding one time per run, in the same order, because entry
  // i is paired with runs[i].
  if (!node || !node->is_array() || node->size() != runs.size()) {
    std::cerr << "render_bench: node gave no times\n";
    return 1;
  }

  std::printf("%-32s %12s %12s %8s\n", "rendering", "jsc ms", "node ms", "ratio");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The embedded engine is timed after node has finished, in this process. A ratio above 1 means
    // it was slower than node.
    double jsc = median_ms(runs[i].request, runs[i].reps);
    double peer = (*node)[i].get<double>();
    std::printf("%-32s %12.1f %12.1f %8.2f\n", runs[i].name.c_str(), jsc, peer, jsc / peer);
    std::fflush(stdout);
  }
  // works(20) builds the same 20 items as the apa row of 20, so the two can be compared.
  auto [median, p95] = format_with_style_ms(works(20), 20);
  std::printf(
      "format_with_style, 20 works in apa, after the first call: median %.1f ms, p95 %.1f ms\n",
      median, p95);
  return 0;
}
