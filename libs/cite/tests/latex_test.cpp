#include "vesk/cite/formats/latex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk::cite {
namespace {

constexpr const char* kNbsp = "\xC2\xA0";

struct Case {
  std::string in;
  std::string out;
};

TEST(LatexTest, DecodesAccentsCommandsDashesAndBraces) {
  const Case cases[] = {
      {"M\\\"uller", "Müller"},
      {"{\\'{E}}douard", "Édouard"},
      {"Ji{\\v r}{\\'\\i} Zlatu{\\v s}ka", "Jiří Zlatuška"},  // a lettered accent, a space
      {"Garc{\\'\\i}a", "García"},
      {"\\'{\\i}", "í"},
      {"\\^\\i x", "îx"},  // \i eats its space like any control word
      {"\\\"{\\i}", "ï"},
      {"\\^{\\j}", "ĵ"},
      {"Erd\\H{o}s", "Erdős"},
      {"Erd\\H os", "Erdős"},
      {"\\c{c}\\c Sa", "çŞa"},
      {"\\u{g}\\.{z}\\={o}", "ğżō"},
      {"\\v{e}", "ě"},  // not a listed pair: composed all the same
      {"\\k{a}\\r{u}", "ąů"},
      {"\\'x", "x\xCC\x81"},  // no precomposed character: letter and combining mark
      {"\\vc", "č"},
      {"\\ve", "\\ve"},      // "\ve" could be a control word of its own
      {"\\rm x", "\\rm x"},  // so could "\rm": no ring on m
      {"\\' e", "\\' e"},    // a space only after the accents named by a letter
      {"\\'{ab}", "\\'ab"},
      {"Stra\\ss e", "Straße"},
      {"\\ss{}x", "ßx"},
      {"\\ssx", "\\ssx"},
      {"\\ss\xC3\xA9", "\\ss\xC3\xA9"},  // a Unicode letter also ends no command
      {"\\oe uvre \\O \\AA \\L \\i", "œuvre ØÅŁı"},
      {"\\& \\% \\$ \\# \\_ \\{ \\}", "& % $ # _ { }"},
      {"a\\textbackslash{}b\\textasciitilde{}c", "a\\b~c"},
      {"\\emph{word}", "word"},
      {"\\emphasis{word}", "\\emphasisword"},  // an unknown command keeps its backslash
      {"Big\\-e\\-low", "Bigelow"},            // a discretionary hyphen
      {"a \\- b\\-", "a b"},
      {"R.\\ Q.", "R. Q."},  // a control space
      {"a\\ \\  b\\\n", "a b"},
      {"1--10", "1–10"},
      {"A---B", "A—B"},
      {"a----b", "a—-b"},
      {"{The {\\TeX}book}", "The \\TeXbook"},
      {"  two\n\tlines   of  text \r\n", "two lines of text"},
      {"a\xC2\xA0\xE2\x80\x83"
       "b",
       "a b"},  // every White_Space run, a written NBSP too
      {"", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_latex(c.in), c.out) << c.in;
}

struct MarkupCase {
  std::string in;
  std::string rich;
  std::string plain;
};

TEST(LatexTest, TextCommandsAndProtectingBracesBecomeRichTextMarks) {
  const std::string sc = "<span style=\"font-variant:small-caps;\">";
  const std::string nocase = "<span class=\"nocase\">";
  const MarkupCase cases[] = {
      {"A \\emph{Drosophila} gene", "A <i>Drosophila</i> gene", "A Drosophila gene"},
      {"\\textit{a}\\mkbibemph {b}", "<i>a</i><i>b</i>", "ab"},
      {"\\textbf{x} \\textsc{Knuth}", "<b>x</b> " + sc + "Knuth</span>", "x Knuth"},
      {"A \\texttt{set} with \\textrm{r} \\textsf{s}", "A set with r s", "A set with r s"},
      {"\\mkbibquote{So-called} and \\enquote{x}", "\u201cSo-called\u201d and \u201cx\u201d",
       "\u201cSo-called\u201d and \u201cx\u201d"},
      {"The {DNA} of {Mizoroki-Heck}",
       "The " + nocase + "DNA</span> of " + nocase + "Mizoroki-Heck</span>",
       "The DNA of Mizoroki-Heck"},
      // Within a protected group nothing more is protected; a group that starts
      // with a command is one character to BibTeX, not a protected word.
      {"{A {B} C} {\\\"o}ber", nocase + "A B C</span> \u00f6ber", "A B C \u00f6ber"},
      {"A {1998} {:} {{x}}", "A 1998 : " + nocase + "x</span>", "A 1998 : x"},  // only letters
      {"\\emph{The {RNA} world}", "<i>The " + nocase + "RNA</span> world</i>", "The RNA world"},
      {"\\textbf{\\emph{x}}", "<b><i>x</i></b>", "x"},
      // Spaces stay outside the marks, and marks around nothing vanish.
      {"a\\emph{ b }c \\emph{} {} d", "a <i>b</i> c d", "a b c d"},
      {"\\emph{open", "<i>open</i>", "open"},  // closed with the text
      {"a} \\emph{b}} c", "a <i>b</i> c", "a b c"},
      {"\\emph word \\emphx{y}", "\\emph word \\emphxy", "\\emph word \\emphxy"},
      {"\\textbackslash{}emph{x}", "\\emph" + nocase + "x</span>", "\\emphx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_latex(c.in, Tilde::NoBreakSpace, Markup::RichText), c.rich) << c.in;
    EXPECT_EQ(decode_latex(c.in), c.plain) << c.in;
  }
}

TEST(LatexTest, RichTextMarksAreWrittenBackAsCommandsAndBraces) {
  const Case cases[] = {
      {"A <i>Drosophila</i> gene", "A \\emph{Drosophila} gene"},
      {"<b>x</b> <span style=\"font-variant:small-caps;\">K</span> <sc>L</sc>",
       "\\textbf{x} \\textsc{K} \\textsc{L}"},
      {"The <span class=\"nocase\">DNA</span> of 5%", "The {DNA} of 5\\%"},
      {"<i>a <b>b</b></i>", "\\emph{a \\textbf{b}}"},
      {"x < y</i> <sup>2</sup>", "x < y</i> <sup>2</sup>"},  // not marks this writes
      {"<i>open", "\\emph{open}"},
      {"An <span class=\"nocase\">$O(n)$</span> sort", "An {{\\$O(n)\\$}} sort"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_rich_text(c.in), c.out) << c.in;
  for (const auto& c : cases) {
    if (c.in.find("<sup>") != std::string::npos || c.in.find("<sc>") != std::string::npos) continue;
    std::string back = decode_latex(escape_rich_text(c.in), Tilde::NoBreakSpace, Markup::RichText);
    EXPECT_EQ(back, c.in.ends_with("open") ? c.in + "</i>" : c.in) << c.in;
  }
}

TEST(LatexTest, TieIsNoBreakSpaceExceptInAddresses) {
  EXPECT_EQ(decode_latex("D.~E. Knuth"), std::string("D.") + kNbsp + "E. Knuth");
  EXPECT_EQ(decode_latex("a ~ b"), std::string("a") + kNbsp + "b");  // one run, one space
  EXPECT_EQ(decode_latex("~a~"), "a");
  EXPECT_EQ(decode_latex("\\~n"), "ñ");  // the accent is no tie
  EXPECT_EQ(decode_latex("http://x.org/~user", Tilde::AsWritten), "http://x.org/~user");
  EXPECT_EQ(decode_latex("~/a--b \\_c", Tilde::AsWritten), "~/a–b _c");
}

TEST(LatexTest, EscapesWhatDecodingWouldChange) {
  const Case cases[] = {
      {"50% of a_b & c#d $x$ {y}", "50\\% of a\\_b \\& c\\#d \\$x\\$ \\{y\\}"},
      {"C:\\dir", "C:\\textbackslash{}dir"},
      {"x^2 é", "x^2 é"},
      {"~", "\\textasciitilde{}"},
      {std::string("D.") + kNbsp + "E.", "D.~E."},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_latex(c.in), c.out) << c.in;
  EXPECT_EQ(escape_latex("~user\xC2\xA0", Tilde::AsWritten), "~user\xC2\xA0");
}

TEST(LatexTest, EscapedTextDecodesBack) {
  const std::string texts[] = {
      "50% {braced} a_b \\emph x", "~home",       std::string("no") + kNbsp + "break",
      "\\textbackslash{}",         "ünïcödé ^ $",
  };
  for (const auto& text : texts) EXPECT_EQ(decode_latex(escape_latex(text)), text) << text;
  EXPECT_EQ(decode_latex(escape_latex("~u", Tilde::AsWritten), Tilde::AsWritten), "~u");
}

}  // namespace
}  // namespace vesk::cite
