// VeskCite: the window on the default library, or with "--service" the local
// service for word processors alone.
#include "vesk/webview/run_app.hpp"

int main(int argc, char** argv) { return vesk::webview::run_app(argc, argv); }
