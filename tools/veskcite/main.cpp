// veskcite: with the argument --service (in any place) the local service for
// word processors alone; the window is not part of this build yet.
#include <cstdio>
#include <string_view>

#include "vesk/service/listener.hpp"

int main(int argc, char** argv) {
  // Looked at before anything else starts: the service mode needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--service") vesk::service::run_service_forever();
  }
  std::fputs("error while running VeskCite: this build has no window; start it with --service\n",
             stderr);
  return 101;
}
