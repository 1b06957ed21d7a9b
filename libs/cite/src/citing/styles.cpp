/*
 * Holds the table of built-in citation styles and reads the few facts needed from a style's CSL
 * XML with a small scanner instead of a full parser. builtin_style_id maps repository URLs and ids
 * onto table ids. load_builtin_style checks the table, follows STYLE_ALIASES to the archived file
 * and refuses dependent styles. walk_start_tags is the shared scanner: read_style_facts uses it
 * for class, parent link and bibliography. walk_citation narrows it to the citation element before
 * its layout, serving citation_layout_affixes and with_unlimited_citation_sort_names.
 */
#include "vesk/cite/citing/styles.hpp"

#include <algorithm>
#include <string>

#include "csl_embedded.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::cite {

// Table ids are what load_builtin_style accepts. An id missing here is refused even when a file of
// that name is in the archive.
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

// Table ids with no archived file of their own, which load the named archive file instead.
const std::array<std::pair<std::string_view, std::string_view>, 2> STYLE_ALIASES = {{
    {"journal-of-hydrology", "elsevier-harvard"},
    {"environmental-modelling-and-software", "elsevier-harvard"},
}};

namespace {

// The style repository's ids of the table's styles that the table names
// otherwise: (repository id, table id). The others are the same in both.
constexpr std::pair<std::string_view, std::string_view> kRepositoryIds[] = {
    {"chicago-note-bibliography", "chicago-notes"},
    {"council-of-science-editors-author-date", "cse-name-year"},
    {"council-of-science-editors-brackets", "cse-citation-sequence-brackets-8th-edition"},
    {"iso690-author-date-en", "iso-690-author-date"},
    {"iso690-numeric-en", "iso-690-numeric"},
    {"springer-basic-brackets", "springer-basic"},
    {"vancouver-superscript", "nlm-citation-sequence-superscript"},
};

}  // namespace

std::string_view builtin_style_id(std::string_view id) {
  std::string_view name = id;
  for (std::string_view base :
       {"http://www.zotero.org/styles/", "https://www.zotero.org/styles/"}) {
    if (name.starts_with(base)) {
      name.remove_prefix(base.size());
      if (name.ends_with('/')) name.remove_suffix(1);
      break;
    }
  }
  for (const BuiltinStyle& style : BUILTIN_STYLES)
    if (style.id == name) return style.id;
  for (const auto& [repository, table] : kRepositoryIds)
    if (repository == name) return table;
  return id;
}

const CslArchive& builtin_archive() {
  // Built once on the first call from the embedded styles and locales, and every later call
  // returns the same archive.
  static const CslArchive archive = [] {
    CslArchive made;
    for (const auto& file : embedded::csl_styles()) made.styles.emplace(file.name, file.text);
    for (const auto& file : embedded::csl_locales()) made.locales.push_back({file.name, file.text});
    return made;
  }();
  return archive;
}

namespace {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Calls on_tag(name, attributes) for every start tag of `xml`, skipping
// comments, CDATA, processing instructions, declarations and end tags. Enough
// for the few attributes a CSL style is asked for; malformed XML just ends
// the walk early.
template <class OnTag>
void walk_start_tags(std::string_view xml, OnTag on_tag) {
  // Returns the index just past the next `end`, or the text's size when there is none, which ends
  // the outer loop.
  auto skip_past = [&](std::size_t from, std::string_view end) {
    auto at = xml.find(end, from);
    return at == std::string_view::npos ? xml.size() : at + end.size();
  };
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(i + 2, "?>");
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      // Declarations and end tags are skipped up to the first '>'.
      i = skip_past(i + 2, ">");
    } else {
      // The tag name runs from just after '<' up to white space, '>' or '/'.
      std::size_t p = i + 1;
      std::size_t name_start = p;
      while (p < xml.size() && !is_xml_space(xml[p]) && xml[p] != '>' && xml[p] != '/') ++p;
      std::string_view name = xml.substr(name_start, p - name_start);
      Attributes attributes;
      // Reads name=value pairs until '>'. A quoted value is skipped as a whole, so a '>' inside it
      // does not end the tag.
      while (p < xml.size() && xml[p] != '>') {
        if (is_xml_space(xml[p]) || xml[p] == '/') {
          ++p;
          continue;
        }
        std::size_t key_start = p;
        while (p < xml.size() && xml[p] != '=' && !is_xml_space(xml[p]) && xml[p] != '>') ++p;
        std::string_view key = xml.substr(key_start, p - key_start);
        while (p < xml.size() && is_xml_space(xml[p])) ++p;
        // A key with no '=' after it is dropped, and scanning carries on from there.
        if (p >= xml.size() || xml[p] != '=') continue;
        ++p;
        while (p < xml.size() && is_xml_space(xml[p])) ++p;
        // An unquoted or unterminated value stops the whole walk, so no later tag is reported,
        // this one included.
        if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\'')) return;
        char quote = xml[p++];
        std::size_t value_end = xml.find(quote, p);
        if (value_end == std::string_view::npos) return;
        attributes.emplace_back(key, xml.substr(p, value_end - p));
        p = value_end + 1;
      }
      on_tag(name, attributes);
      // Resumes at the '>' or the end of text, and the next find steps past it.
      i = p;
    }
  }
}

// Gives an empty view when the attribute is absent, so absent and empty compare alike.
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

// Only the first <style> tag decides the class. A <link rel="independent-parent"> anywhere marks
// the style dependent, and any <bibliography> start tag sets has_bibliography.
StyleFacts read_style_facts(std::string_view xml) {
  StyleFacts facts;
  bool seen_style = false;
  walk_start_tags(xml, [&](std::string_view name, const Attributes& attributes) {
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

// The id must appear in the table exactly as given, because builtin_style_id is not applied here.
Result<LoadedStyle> load_builtin_style(std::string_view id, const CslArchive& archive) {
  auto no_style = [&] {
    return CiteError::message("No citation style \"" + std::string(id) + "\"");
  };
  if (!in_table(id)) return no_style();
  auto found = archive.styles.find(archived_name(id));
  if (found == archive.styles.end()) return no_style();
  StyleFacts facts = read_style_facts(found->second);
  // A dependent style is refused with its own message rather than loaded.
  if (facts.dependent)
    return CiteError::message("Citation style \"" + std::string(id) + "\" needs a parent style");
  return LoadedStyle{found->second, facts.style_class, archive.locales};
}

// Unlike load_builtin_style, this does not check the table, so any archived name counts. A missing
// or dependent style is reported as not a note style.
bool is_note_style(std::string_view id, const CslArchive& archive) {
  auto found = archive.styles.find(archived_name(id));
  if (found == archive.styles.end()) return false;
  StyleFacts facts = read_style_facts(found->second);
  return !facts.dependent && facts.style_class == StyleClass::Note;
}

namespace {

// An attribute value as the XML means it: the five named references and the
// numeric ones are decoded; anything else is kept as written.
std::string decode_references(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Only an '&' followed later by a ';' starts a reference, and a bare '&' is copied as it
    // stands.
    std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (end != std::string_view::npos) {
      std::string_view name = text.substr(i + 1, end - i - 1);
      bool decoded = false;
      for (auto [entity, c] : kNamed) {
        if (name == entity) {
          out += c;
          decoded = true;
        }
      }
      // Numeric references take one to eight decimal digits, or hex digits after a lowercase 'x',
      // so "&#65;" and "&#x41;" both give 'A'. Eight digits keep the value within char32_t.
      if (!decoded && name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        char32_t code = 0;
        bool valid = !digits.empty() && digits.size() <= 8;
        for (char d : digits) {
          int value = -1;
          if (d >= '0' && d <= '9') value = d - '0';
          if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
          if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
          if (value < 0) valid = false;
          if (valid) code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
        }
        // Zero, values past U+10FFFF and surrogates are not characters, so such a reference is
        // kept as written.
        valid = valid && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) unicode::append_char(out, code);
        decoded = valid;
      }
      if (decoded) {
        i = end + 1;
        continue;
      }
    }
    // Plain text and undecoded references alike are copied here one byte at a time.
    out += text[i++];
  }
  return out;
}

// Calls on_tag(name, attributes) for the start tags of the style's citation
// before its layout (the sort and its keys), then on_layout(attributes) for
// that layout; the bibliography is never reached.
template <class OnSortTag, class OnLayout>
void walk_citation(std::string_view xml, OnSortTag on_tag, OnLayout on_layout) {
  // Tags before the citation are ignored, and nothing is reported after its layout. A style with
  // no citation element gets no calls at all.
  enum { kBefore, kInCitation, kDone } where = kBefore;
  walk_start_tags(xml, [&](std::string_view name, const Attributes& attributes) {
    if (where == kBefore && name == "citation") {
      where = kInCitation;
    } else if (where == kInCitation && name == "layout") {
      where = kDone;
      on_layout(attributes);
    } else if (where == kInCitation) {
      on_tag(name, attributes);
    }
  });
}

bool is_names_limit(std::string_view attribute_name) {
  return attribute_name == "names-min" || attribute_name == "names-use-first" ||
         attribute_name == "names-use-last";
}

}  // namespace

// A missing prefix or suffix decodes to an empty string. A style with no citation layout gives
// empty affixes.
LayoutAffixes citation_layout_affixes(std::string_view xml) {
  LayoutAffixes affixes;
  walk_citation(
      xml, [](std::string_view, const Attributes&) {},
      [&](const Attributes& attributes) {
        affixes.prefix = decode_references(attribute(attributes, "prefix"));
        affixes.suffix = decode_references(attribute(attributes, "suffix"));
      });
  return affixes;
}

// Rewrites every macro-based <key> in the citation's sort so names lists are not cut short. For
// example, <key macro="author" names-min="3"/> becomes <key macro="author" names-min="999"
// names-use-first="999"/>. Everything else is copied byte for byte.
std::string with_unlimited_citation_sort_names(std::string_view xml) {
  std::string out;
  std::size_t copied = 0;
  // Offsets come from view pointers, which works because walk_start_tags hands out views into this
  // same `xml`.
  auto at = [&](std::string_view part) {
    return static_cast<std::size_t>(part.data() - xml.data());
  };
  walk_citation(
      xml,
      [&](std::string_view name, const Attributes& attributes) {
        if (name != "key" || attribute(attributes, "macro").empty()) return;
        // The '<' sits right before the tag name.
        std::size_t start = at(name) - 1;
        // Past the last value's closing quote, or the name: a '>' inside a
        // quoted value is no end of the tag.
        std::size_t scan = attributes.empty()
                               ? at(name) + name.size()
                               : at(attributes.back().second) + attributes.back().second.size() + 1;
        std::size_t end = xml.find('>', scan);
        if (end == std::string_view::npos) return;
        out.append(xml.substr(copied, start - copied));
        out += "<key";
        for (const auto& [key, value] : attributes) {
          // Existing limits, names-use-last among them, are dropped so the fixed pair below are
          // the only ones.
          if (is_names_limit(key)) continue;
          // Each value keeps the quote character it was written with.
          char quote = xml[at(value) - 1];
          out.append(" ").append(key).append("=");
          out.append(1, quote).append(value).append(1, quote);
        }
        out += " names-min=\"999\" names-use-first=\"999\"";
        // A self-closing key stays self-closing.
        out += xml[end - 1] == '/' ? "/>" : ">";
        copied = end + 1;
      },
      [](const Attributes&) {});
  // Copies everything after the last rewritten key, or the whole text when none was rewritten.
  out.append(xml.substr(copied));
  return out;
}

}  // namespace vesk::cite
