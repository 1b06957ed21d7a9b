#pragma once

#include <span>
#include <string_view>

// What the build embeds into the program (see cmake/csl.cmake). All of it is
// static data that lives as long as the program; each text is followed by a
// NUL that the view does not count.
namespace vesk::cite::embedded {

struct File {
  std::string_view name;
  std::string_view text;
};

// The built-in CSL styles by archive name, in the order of the build's list.
std::span<const File> csl_styles();
// Every CSL locale by language tag ("en-US"), sorted by tag.
std::span<const File> csl_locales();
// citeproc-js as npm ships it (CommonJS: it assigns module.exports).
std::string_view citeproc_js();
// src/citeproc_glue.js.
std::string_view citeproc_glue_js();

}  // namespace vesk::cite::embedded
