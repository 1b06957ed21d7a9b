/*
 * Keeps the list of built-in citation styles offered by id, a map from some offered ids to the
 * archived file that backs them, and a lazily built archive of the embedded CSL style and locale
 * texts. Loading a style has three steps: check the id against the table, map it through the
 * aliases, then find its text in the archive. read_style_facts is the step shared by
 * load_builtin_style and is_note_style. It scans the style's start tags once to learn whether the
 * style is a note style, whether it depends on a parent, and whether it has a bibliography.
 */
#include "vesk/cite/styles.hpp"

#include <algorithm>
#include <string>

#include "csl_embedded.hpp"

namespace vesk::cite {

// Only ids in this table can be loaded; the second string is the label shown for the id. The last
// two ids have no file of their own and are served through STYLE_ALIASES.
const std::array<BuiltinStyle, 32> BUILTIN_STYLES = {{
    {"apa", "APA 7th edition"},
    {"modern-language-association", "MLA Handbook 9th edition"},
    // The editions are those of the archived files, not the guides' latest.
    {"chicago-author-date", "Chicago 17th edition (author-date)"},
    {"chicago-notes", "Chicago 17th edition (notes and bibliography)"},
    {"harvard-cite-them-right", "Cite Them Right 12th edition (Harvard)"},
    {"ieee", "IEEE"},
    {"vancouver", "Vancouver"},
    {"nature", "Nature"},
    {"american-medical-association", "AMA 11th edition"},
    {"american-chemical-society", "ACS Guide 2022"},
    {"american-political-science-association", "APSA Style Manual"},
    {"american-sociological-association", "ASA Style Guide"},
    {"american-anthropological-association", "American Anthropological Association"},
    {"association-for-computing-machinery", "Association for Computing Machinery"},
    {"cse-name-year", "CSE 8th edition (name-year)"},
    {"cse-citation-sequence-brackets-8th-edition", "CSE 8th edition (citation sequence)"},
    {"iso-690-author-date", "ISO 690 (author-date)"},
    {"iso-690-numeric", "ISO 690 (numeric)"},
    {"elsevier-harvard", "Elsevier Harvard"},
    {"elsevier-vancouver", "Elsevier Vancouver"},
    {"bmj", "BMJ"},
    {"cell", "Cell"},
    {"plos", "Public Library of Science"},
    {"royal-society-of-chemistry", "Royal Society of Chemistry"},
    {"springer-basic", "Springer Basic (numeric)"},
    {"springer-basic-author-date", "Springer Basic (author-date)"},
    {"springer-lecture-notes-in-computer-science", "Springer Lecture Notes in Computer Science"},
    {"taylor-and-francis-chicago-author-date", "Taylor & Francis Chicago (author-date)"},
    {"nlm-citation-sequence-superscript", "NLM/Vancouver (superscript)"},
    {"turabian-author-date", "Turabian (author-date)"},
    {"journal-of-hydrology", "Journal of Hydrology (Elsevier Harvard)"},
    {"environmental-modelling-and-software",
     "Environmental Modelling & Software (Elsevier Harvard)"},
}};

// An offered id listed on the left loads the archived file named on the right; every other id is
// looked up as itself. For example, "journal-of-hydrology" loads the "elsevier-harvard" text.
const std::array<std::pair<std::string_view, std::string_view>, 2> STYLE_ALIASES = {{
    {"journal-of-hydrology", "elsevier-harvard"},
    {"environmental-modelling-and-software", "elsevier-harvard"},
}};

const CslArchive& builtin_archive() {
  // A function-local static is built once, on the first call, and later calls get the same object.
  // References into it therefore stay valid for the rest of the program.
  static const CslArchive archive = [] {
    CslArchive made;
    for (const auto& file : embedded::csl_styles()) made.styles.emplace(file.name, file.text);
    // Locales are kept as name and text pairs, in the order the embedded list gives them.
    for (const auto& file : embedded::csl_locales()) made.locales.push_back({file.name, file.text});
    return made;
  }();
  return archive;
}

namespace {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

// These are the four ASCII characters XML counts as white space.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Calls on_tag(name, attributes) for every start tag of `xml`, skipping
// comments, CDATA, processing instructions, declarations and end tags. Enough
// for the few attributes a CSL style is asked for; malformed XML just ends
// the walk early.
template <class OnTag>
void walk_start_tags(std::string_view xml, OnTag on_tag) {
  // Returns the index just past `end`, or xml.size() when `end` is never found. An unterminated
  // comment or section therefore ends the outer loop.
  auto skip_past = [&](std::size_t from, std::string_view end) {
    auto at = xml.find(end, from);
    return at == std::string_view::npos ? xml.size() : at + end.size();
  };
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      // The search for the terminator starts after the opener, so the opener's own characters
      // cannot close it. For example, in "<?>" the '?' of "<?" is not taken as part of "?>".
      i = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(i + 2, "?>");
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      i = skip_past(i + 2, ">");
    } else {
      // The tag name runs up to white space, '>' or '/'. So "<br/>" gives "br".
      std::size_t p = i + 1;
      std::size_t name_start = p;
      while (p < xml.size() && !is_xml_space(xml[p]) && xml[p] != '>' && xml[p] != '/') ++p;
      std::string_view name = xml.substr(name_start, p - name_start);
      Attributes attributes;
      // A '/' found among the attributes, as in a self-closing tag, is skipped like white space.
      while (p < xml.size() && xml[p] != '>') {
        if (is_xml_space(xml[p]) || xml[p] == '/') {
          ++p;
          continue;
        }
        std::size_t key_start = p;
        while (p < xml.size() && xml[p] != '=' && !is_xml_space(xml[p]) && xml[p] != '>') ++p;
        std::string_view key = xml.substr(key_start, p - key_start);
        while (p < xml.size() && is_xml_space(xml[p])) ++p;
        // A key with no '=' is dropped, and scanning goes on from where the key stopped.
        if (p >= xml.size() || xml[p] != '=') continue;
        ++p;
        while (p < xml.size() && is_xml_space(xml[p])) ++p;
        // An unquoted value or a missing closing quote ends the whole walk at once, and on_tag is
        // not called for this tag.
        if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\'')) return;
        char quote = xml[p++];
        // The value ends at the next matching quote, so the other quote character may appear
        // inside it. Entities are left as written: class="a&amp;b" yields "a&amp;b".
        std::size_t value_end = xml.find(quote, p);
        if (value_end == std::string_view::npos) return;
        attributes.emplace_back(key, xml.substr(p, value_end - p));
        p = value_end + 1;
      }
      // Names and values are views into `xml`, so they are valid only while that text lives.
      on_tag(name, attributes);
      // `p` rests on the tag's '>' or at the end of the text, and the next search for '<' starts
      // from there.
      i = p;
    }
  }
}

// The first attribute with a matching name wins. A missing attribute gives an empty view, which
// matches none of the values compared against.
std::string_view attribute(const Attributes& attributes, std::string_view key) {
  for (const auto& [name, value] : attributes)
    if (name == key) return value;
  return {};
}

std::string_view archived_name(std::string_view id) {
  for (const auto& [offered, archived] : STYLE_ALIASES)
    if (offered == id) return archived;
  return id;
}

bool in_table(std::string_view id) {
  return std::any_of(BUILTIN_STYLES.begin(), BUILTIN_STYLES.end(),
                     [&](const BuiltinStyle& style) { return style.id == id; });
}

}  // namespace

// Starts from StyleFacts' default values and only ever switches a field on; the class can change
// only to Note.
StyleFacts read_style_facts(std::string_view xml) {
  StyleFacts facts;
  bool seen_style = false;
  walk_start_tags(xml, [&](std::string_view name, const Attributes& attributes) {
    // Only the first <style> tag counts. Any class other than "note" keeps the default.
    if (name == "style" && !seen_style) {
      seen_style = true;
      if (attribute(attributes, "class") == "note") facts.style_class = StyleClass::Note;
    } else if (name == "link" && attribute(attributes, "rel") == "independent-parent") {
      facts.dependent = true;
    } else if (name == "bibliography") {
      facts.has_bibliography = true;
    }
  });
  return facts;
}

Result<LoadedStyle> load_builtin_style(std::string_view id, const CslArchive& archive) {
  // An id that is not offered and an offered id with no archived file both get this same message.
  auto no_style = [&] {
    return CiteError::message("No citation style \"" + std::string(id) + "\"");
  };
  // The table is checked first, so an archived style that is not in BUILTIN_STYLES cannot be
  // loaded by its id.
  if (!in_table(id)) return no_style();
  auto found = archive.styles.find(archived_name(id));
  if (found == archive.styles.end()) return no_style();
  StyleFacts facts = read_style_facts(found->second);
  // A dependent style has no layout of its own, so it is refused instead of being loaded.
  if (facts.dependent)
    return CiteError::message("Citation style \"" + std::string(id) + "\" needs a parent style");
  return LoadedStyle{found->second, facts.style_class, archive.locales};
}

// Unlike load_builtin_style, this skips the table check. Any id missing from the archive gives
// false.
bool is_note_style(std::string_view id, const CslArchive& archive) {
  auto found = archive.styles.find(archived_name(id));
  if (found == archive.styles.end()) return false;
  StyleFacts facts = read_style_facts(found->second);
  // A dependent style counts as not a note style, even when its class is "note".
  return !facts.dependent && facts.style_class == StyleClass::Note;
}

}  // namespace vesk::cite
