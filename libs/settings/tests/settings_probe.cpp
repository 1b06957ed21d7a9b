// settings-probe: reads and writes settings.json for shell tests, as the
// backend does or, with the window- commands, as a window's get_setting and
// set_setting do.
//   settings-probe get KEY | set KEY JSON | window-get KEY | window-set KEY JSON
//   settings-probe forget-account
// Prints a value read as compact JSON; a failure's sentence goes to standard
// error and the exit code is 1 (2 for a usage error).
#include <iostream>
#include <string>
#include <string_view>

#include "vesk/settings/settings_file.hpp"
#include "vesk/settings/window_settings.hpp"

namespace {

using vesk::Json;
using vesk::Result;

int usage() {
  std::cerr << "usage: settings-probe get KEY | set KEY JSON | window-get KEY | "
               "window-set KEY JSON | forget-account\n";
  return 2;
}

int print(const Result<Json>& value) {
  if (!value) {
    std::cerr << vesk::print_cite_error(value.error()) << "\n";
    return 1;
  }
  std::cout << vesk::write_json(*value).value() << "\n";
  return 0;
}

int report(const Result<void>& done) {
  if (!done) {
    std::cerr << vesk::print_cite_error(done.error()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace settings = vesk::settings;
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "forget-account" && argc == 2) {
    auto path = settings::settings_path();
    if (!path) return report(std::move(path).error());
    return report(settings::forget_account(*path));
  }
  if ((command == "get" || command == "window-get") && argc == 3) {
    if (command == "get") return print(settings::read_setting(argv[2]));
    return print(settings::get_setting_for_window(argv[2]));
  }
  if ((command == "set" || command == "window-set") && argc == 4) {
    auto value = vesk::read_json(argv[3]);
    if (!value) return report(std::move(value).error());
    if (command == "set") return report(settings::write_setting(argv[2], *value));
    return report(settings::set_setting_for_window(argv[2], *value));
  }
  return usage();
}
