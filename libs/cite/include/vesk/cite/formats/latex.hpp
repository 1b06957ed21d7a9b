#pragma once

#include <string>
#include <string_view>

// The LaTeX of BibTeX files, both ways: decoding it into plain Unicode text when
// an entry is read, and escaping plain text when an entry is written.
namespace vesk::cite {

// What "~", the LaTeX tie, stands for in a field. Addresses and paths (a URL with
// "~user", a file path) keep it as written; in every other text it is a
// no-break space.
enum class Tilde { NoBreakSpace, AsWritten };

// What the text commands and case-protecting braces become. Prose that a
// style prints takes CSL's rich-text marks; every other text takes plain text.
enum class Markup { Plain, RichText };

// Plain text of LaTeX `text`: accents composed (also on \i and \j, braced or not,
// and after one space for the accents named by a letter), the known commands
// replaced, "--"/"---" as dashes, "\-" as nothing and "\ " as a space, braces
// dropped, and each run of White_Space collapsed to one space (a no-break space
// when the run holds a tie) with none at either end. Unknown commands keep their
// backslash. The text commands \emph, \textit, \mkbibemph, \textbf, \textsc,
// \texttt, \textrm and \textsf with a braced argument give that argument,
// \mkbibquote and \enquote give it in quotation marks; with RichText the first
// five mark it <i>, <b> or small caps, and a brace group that does not start with
// a backslash, outside any other such group, is marked <span class="nocase">.
// `text` should be UTF-8.
std::string decode_latex(std::string_view text, Tilde tilde = Tilde::NoBreakSpace,
                         Markup markup = Markup::Plain);

// `text` written so that decode_latex reads it back: a backslash before
// # $ % & _ { }, a backslash as \textbackslash{}; with NoBreakSpace a "~" as
// \textasciitilde{} and a no-break space as "~". Everything else is copied.
std::string escape_latex(std::string_view text, Tilde tilde = Tilde::NoBreakSpace);

// escape_latex of CSL rich text, its marks written back as decode_latex reads
// them: <i> as \emph{…}, <b> as \textbf{…}, small caps (<sc> too) as
// \textsc{…} and <span class="nocase"> as a brace group. A closer that closes
// nothing is text; a mark left open is closed at the end.
std::string escape_rich_text(std::string_view text);

}  // namespace vesk::cite
