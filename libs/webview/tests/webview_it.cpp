// The bridge under a real display: a test page on the scheme runs its cases
// against a dispatcher with a small table and reports one line per case.
//   webview_it DATA_DIR [first|second]
#include <iostream>
#include <stdexcept>
#include <string>

#include "check_page.hpp"

namespace vesk::app {
const AssetSet& test_page_assets();
}

namespace {

using namespace vesk;

Result<app::OrderedJson> echo(app::App&, const Json& args) {
  return app::OrderedJson(args.at("value").get<std::string>());
}

Result<app::OrderedJson> throws(app::App&, const Json&) {
  throw std::runtime_error("a test body that throws");
}

const app::CommandTable& test_table() {
  static const app::CommandTable table = [] {
    app::CommandTable t;
    t.add({"echo_sync", "echo_sync value", {app::text("value")}, echo});
    t.add({"echo_async", "echo_async value", {app::text("value")}, echo, app::Mode::Async});
    t.add({"throw_async", "throw_async", {}, throws, app::Mode::Async});
    webview::testing::add_check_commands(t);
    return t;
  }();
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: webview_it DATA_DIR [first|second]\n";
    return 2;
  }
  const std::string phase = argc > 2 ? argv[2] : "first";
  return webview::testing::run_check_page(argc, argv, test_table(), app::test_page_assets(),
                                          "index.html?phase=" + phase, argv[1], 60);
}
