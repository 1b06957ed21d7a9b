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
      {"\\emph{word}", "\\emphword"},
      {"Big\\-e\\-low", "Bigelow"},  // a discretionary hyphen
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
