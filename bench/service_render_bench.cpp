// A document's refresh as Writer asks for it: 300 citation groups over 200
// works of the library, rendered in apa through POST /v1/render. The peer is
// citeproc under node rendering the same processor request, measured in the
// same run. Between them, the core's render_citations called in this process
// and the embedded processor alone on the request show where the time goes:
// HTTP and the session, preparing the works, or the processor itself.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "synthetic_library.hpp"
#include "vesk/cite/citing/csl_processor.hpp"
#include "vesk/cite/citing/document_citations.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/platform/sockets.hpp"
#include "vesk/service/listener.hpp"

namespace vesk::service {
namespace {

constexpr int kWorks = 200;
constexpr int kGroups = 300;
constexpr int kReps = 5;

// One POST on a connection of its own; the reply's body, or nothing.
std::optional<std::string> post(std::uint16_t port, const std::string& target,
                                const std::string& body) {
  std::unique_ptr<platform::Connection> connection;
  if (platform::connect_to_loopback(port, connection)) return std::nullopt;
  const std::string request = "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:23129\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto deadline = platform::deadline_after(std::chrono::seconds(300));
  if (connection->write_all(request, deadline)) return std::nullopt;
  std::string reply;
  char buffer[65536];
  for (;;) {
    std::size_t got = 0;
    if (connection->read_some(buffer, sizeof buffer, deadline, got)) return std::nullopt;
    if (got == 0) break;
    reply.append(buffer, got);
  }
  if (!reply.starts_with("HTTP/1.1 200 OK\r\n")) return std::nullopt;
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

double median_ms(int reps, const std::function<bool()>& run) {
  if (!run()) return -1;  // warm-up: the style, the session, the engine's thread
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The works of the library's 200 first live ones that group `k` cites: one,
// and a second in every third group.
std::vector<std::string> group_of(const std::vector<std::string>& ids, int k) {
  std::vector<std::string> group{ids[k % ids.size()]};
  if (k % 3 == 0) group.push_back(ids[(k * 7 + 3) % ids.size()]);
  return group;
}

// The processor request the endpoint makes for these groups: the works in the
// order first cited, apa with its citation sort names unlimited.
Result<Json> processor_request(const cite::LibraryState& state, const std::vector<std::string>& ids,
                               std::string& xml_out, cite::ProcessorRequest& out) {
  auto style = cite::load_builtin_style("apa");
  if (!style) return std::move(style).error();
  xml_out = cite::with_unlimited_citation_sort_names(style->xml);
  out = cite::ProcessorRequest{xml_out, style->locales, {}, {}};
  std::vector<std::string> made;
  for (int k = 0; k < kGroups; ++k) {
    cite::CitationRequest citation;
    for (const std::string& id : group_of(ids, k)) {
      if (std::find(made.begin(), made.end(), id) == made.end()) {
        auto view = cite::work_to_csl(state, id);
        if (!view) return CiteError::message("no work " + id);
        auto item = cite::work_to_engine_item({id, Json(view->fields)});
        if (!item) return std::move(item).error();
        out.items.push_back(std::move(*item));
        made.push_back(id);
      }
      citation.items.push_back({id, std::nullopt});
    }
    out.citations.push_back(std::move(citation));
  }
  return cite::processor_request_json(out);
}

int run() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vesk-render-service-bench-" + std::to_string(getpid()));
  // Some synthetic works are in the Trash; enough are made for 200 live ones.
  cite::bench::write_synthetic_library(dir, kWorks + kWorks / 5);
  const cite::Library library{dir, "01HR000000000000000000LIB0", cite::bench::kImporter};
  auto state = cite::load_library_state(library);
  if (!state) return 1;
  std::vector<std::string> ids;
  for (const auto& [id, work] : state->works) {
    auto view = cite::work_to_csl(*state, id);
    if (view && !view->deleted && cite::resolve_work_id(*state, id) == id) ids.push_back(id);
    if (ids.size() == static_cast<std::size_t>(kWorks)) break;
  }

  ServiceConfig config = service_config(0);
  config.opener = [library] { return Result<cite::Library>(library); };
  auto port = start_service(0, std::move(config));
  if (!port) return 1;
  Json groups = Json::array();
  for (int k = 0; k < kGroups; ++k) groups.push_back(group_of(ids, k));
  const std::string body = Json{{"groups", groups}, {"style", "apa"}}.dump();
  const double service_ms = median_ms(kReps, [&] {
    auto reply = post(*port, "/v1/render", body);
    return reply && reply->find("null") == std::string::npos;
  });

  std::vector<std::vector<cite::Cited>> cited(kGroups);
  for (int k = 0; k < kGroups; ++k) {
    for (const std::string& id : group_of(ids, k)) cited[k].push_back({id, std::nullopt});
  }
  const double core_ms = median_ms(
      kReps, [&] { return cite::render_citations(*state, cited, "apa", Json::object_t()).ok(); });

  std::string xml;
  cite::ProcessorRequest request;
  auto request_json = processor_request(*state, ids, xml, request);
  if (!request_json) return 1;
  const double engine_ms = median_ms(kReps, [&] { return cite::run_csl_processor(request).ok(); });

  Json locales = Json::object();
  for (const auto& locale : cite::builtin_archive().locales) {
    locales[std::string(locale.lang)] = std::string(locale.xml);
  }
  const std::string batch_path = (dir / "batch.json").string();
  std::ofstream(batch_path, std::ios::binary) << *write_json(
      {{"locales", locales},
       {"runs", Json::array({{{"request", *write_json(*request_json)}, {"reps", kReps}}})}});
  const std::string command = std::string(VESK_NODE) + " '" + VESK_BENCH_DIR +
                              "/citeproc_node_bench.js' '" + VESK_CITEPROC_JS + "' '" +
                              VESK_CITEPROC_GLUE + "' '" + batch_path + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  auto node = read_json(out);
  if (service_ms < 0 || core_ms < 0 || engine_ms < 0 || !node || !node->is_array() ||
      node->size() != 1) {
    std::cerr << "service_render_bench: a run failed\n";
    return 1;
  }
  const double node_ms = (*node)[0].get<double>();
  std::printf("%d groups over %zu works in apa (median of %d)\n", kGroups, ids.size(), kReps);
  std::printf("%-34s %10.1f ms %6.2fx node\n", "POST /v1/render", service_ms, service_ms / node_ms);
  std::printf("%-34s %10.1f ms %6.2fx node\n", "render_citations, in process", core_ms,
              core_ms / node_ms);
  std::printf("%-34s %10.1f ms %6.2fx node\n", "embedded processor, same request", engine_ms,
              engine_ms / node_ms);
  std::printf("%-34s %10.1f ms\n", "citeproc under node", node_ms);
  return 0;
}

}  // namespace
}  // namespace vesk::service

int main() { return vesk::service::run(); }
