// The login item as an XDG autostart entry. A Windows build replaces this file.
#include "vesk/platform/login_item.hpp"

#include "vesk/base/unicode.hpp"
#include "vesk/platform/app_data.hpp"

namespace vesk::platform {
namespace {

// One argument of Exec: in double quotes, with the four characters the quoting
// reserves escaped, "%" doubled so that it is no field code, and then every
// backslash doubled again, since a string value's own escapes are read first.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Failure no_folder() {
  return Failure(Failure::Kind::NotFound, "neither XDG_CONFIG_HOME nor HOME is set");
}

}  // namespace

std::optional<std::filesystem::path> login_item_path() {
  auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(kLoginItemName) + ".desktop");
}

bool login_item_exists() {
  auto path = login_item_path();
  FileFacts facts;
  return path && !file_system().facts(*path, facts) && !facts.is_folder();
}

std::string login_item_text(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VeskCite connection\n"
         "Exec=" +
         exec_argument(unicode::lossy_utf8(program)) +
         " --service\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Failure write_login_item(std::string_view program) {
  auto path = login_item_path();
  if (!path) return no_folder();
  if (auto failure = create_folders(path->parent_path(), FolderAccess::Shared)) {
    return failure;
  }
  return replace_file(*path, login_item_text(program));
}

Failure remove_login_item() {
  auto path = login_item_path();
  if (!path) return no_folder();
  Failure failure = file_system().remove(*path);
  if (failure.not_found()) return {};
  return failure;
}

}  // namespace vesk::platform
