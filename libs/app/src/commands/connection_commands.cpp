#include "vesk/app/commands/connection_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include "vesk/platform/environment.hpp"
#include "vesk/platform/login_item.hpp"
#include "vesk/platform/program.hpp"

namespace vesk::app {
namespace {

// The program the item starts: as an AppImage the person runs the image, not
// the executable it mounts for the run.
Result<std::string> program_path() {
  if (auto image = platform::environment_value("APPIMAGE")) return image->bytes;
  std::filesystem::path executable;
  if (auto failure = platform::executable_path(executable)) {
    return CiteError::message(std::string(kUnknownInstallPlace) + *failure);
  }
  return executable.string();
}

Result<OrderedJson> connection_at_login(App&, const Json&) {
  return OrderedJson(login_item_enabled());
}

Result<OrderedJson> set_connection_at_login(App&, const Json& args) {
  auto enabled = set_login_item(bool_arg(args, "on"));
  if (!enabled) return std::move(enabled).error();
  return OrderedJson(*enabled);
}

}  // namespace

void add_connection_commands(CommandTable& table) {
  table.add({"connection_at_login", "", {}, connection_at_login});
  table.add({"set_connection_at_login", "", {boolean("on")}, set_connection_at_login});
}

bool login_item_enabled() { return platform::login_item_exists(); }

Result<bool> set_login_item(bool on) {
  auto program = program_path();
  if (!program) return std::move(program).error();
  if (on) {
    // A line feed would end the entry's Exec line and start a key of its own.
    if (std::any_of(program->begin(), program->end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
      return CiteError::message(std::string(kUnknownInstallPlace) +
                                "its path holds a control character");
    }
    if (auto failure = platform::write_login_item(*program)) return CiteError::message(*failure);
    // So that Writer reaches the library once the window closes; the new
    // process waits for the port while the window holds it.
    (void)platform::start_detached(*program, {"--service"});
  } else if (auto failure = platform::remove_login_item()) {
    return CiteError::message(*failure);
  }
  return login_item_enabled();
}

}  // namespace vesk::app
