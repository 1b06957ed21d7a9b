#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"

// The 32 citation styles the program offers, and turning a style id into a
// loaded CSL style with the archive's locales.
namespace vesk::cite {

struct BuiltinStyle {
  std::string_view id;     // the CSL id that requests and documents carry
  std::string_view label;  // the name shown to a person
};

// Every list of styles shown to a person uses this order. Ids never change:
// documents and preferences store them.
extern const std::array<BuiltinStyle, 32> BUILTIN_STYLES;

// Offered ids whose style is another archived style: (offered id, archived name).
extern const std::array<std::pair<std::string_view, std::string_view>, 2> STYLE_ALIASES;

// The table's id for `id` when `id` is a table id, the style repository's id of
// a table style, or the repository's address of one (http or https, a trailing
// slash allowed), as other programs' documents name their style; otherwise
// `id` as given. The view points into `id` or the table.
std::string_view builtin_style_id(std::string_view id);

struct CslLocale {
  std::string_view lang;  // "en-US"
  std::string_view xml;
};

// An archive of CSL styles (by name) and locales. Views point at text the
// archive's owner keeps alive.
struct CslArchive {
  std::map<std::string, std::string_view, std::less<>> styles;
  std::vector<CslLocale> locales;
};

// The archive embedded in the program: the 30 styles the table reaches and
// every locale Debian ships. Static data; safe from any thread.
const CslArchive& builtin_archive();

enum class StyleClass { InText, Note };

// What rendering needs to know of a style's XML, read without a processor.
struct StyleFacts {
  bool dependent = false;  // names an independent parent instead of its own layouts
  StyleClass style_class = StyleClass::InText;
  bool has_bibliography = false;
};
StyleFacts read_style_facts(std::string_view xml);

// The prefix and the suffix of a style's citation layout, character
// references decoded; empty where the style gives none.
struct LayoutAffixes {
  std::string prefix;
  std::string suffix;
};
LayoutAffixes citation_layout_affixes(std::string_view xml);

// `xml` with every macro key of the citation's sort made to use all names
// (names-min and names-use-first "999", no names-use-last); the rest of the
// text is kept byte for byte. Removing the limits alone would not do: citeproc
// then applies the citation's et-al settings to the keys.
std::string with_unlimited_citation_sort_names(std::string_view xml);

// An independent style ready for the processor. Its views point into the
// archive it was loaded from, which must outlive it.
struct LoadedStyle {
  std::string_view xml;
  StyleClass style_class;
  std::span<const CslLocale> locales;  // all of the archive's
};

// `id` must be one of the table's ids exactly (no trimming, no case folding).
// Failures, always naming `id` as given: No citation style "{id}", or
// Citation style "{id}" needs a parent style.
Result<LoadedStyle> load_builtin_style(std::string_view id,
                                       const CslArchive& archive = builtin_archive());

// True when `id`, after the aliases, names an independent note style of the
// archive. Any id is looked up, in the table or not; unknown ids give false.
bool is_note_style(std::string_view id, const CslArchive& archive = builtin_archive());

}  // namespace vesk::cite
