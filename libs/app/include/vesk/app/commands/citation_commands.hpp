#pragma once

#include "vesk/app/dispatch/command.hpp"

// The window's citation commands: the built-in styles it offers, and chosen
// works formatted in one of them for the clipboard.
namespace vesk::app {

// Adds list_styles and format_citations.
void add_citation_commands(CommandTable& table);

// The built-in styles as the window lists them: [{"id", "name"}] in the
// citation formatter's table order.
OrderedJson style_entries();

}  // namespace vesk::app
