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

// Plain text of LaTeX `text`: accents composed (also on \i and \j, braced or not,
// and after one space for the accents named by a letter), the known commands
// replaced, "--"/"---" as dashes, "\-" as nothing and "\ " as a space, braces
// dropped, and each run of White_Space collapsed to one space (a no-break space
// when the run holds a tie) with none at either end. Unknown commands keep their
// backslash. `text` should be UTF-8.
std::string decode_latex(std::string_view text, Tilde tilde = Tilde::NoBreakSpace);

// `text` written so that decode_latex reads it back: a backslash before
// # $ % & _ { }, a backslash as \textbackslash{}; with NoBreakSpace a "~" as
// \textasciitilde{} and a no-break space as "~". Everything else is copied.
std::string escape_latex(std::string_view text, Tilde tilde = Tilde::NoBreakSpace);

}  // namespace vesk::cite
