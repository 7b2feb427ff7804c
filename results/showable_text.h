#pragma once
// The one place that decides how text from a scanned disk (names, paths, URLs, version strings)
// is shown to a person: in the terminal, the window and the HTML report alike. Characters that
// act on what is around them or can't be seen are written out as escapes, so what is shown is
// what is there. Outputs meant for programs (JSON, CSV to a file or pipe) carry the text exact.

#include <optional>
#include <string>
#include <string_view>

namespace tessivar {

// `text` with every character a person could be misled by written visibly, in ASCII:
//   \xNN    a C0 control, DEL, or a byte that is no well-formed UTF-8;
//   \uNNNN  a C1 control (U+0080-U+009F; U+009B is an 8-bit CSI), the line and paragraph
//           separators, and every invisible format character (Unicode category Cf): the
//           direction marks, embeddings, overrides and isolates that reorder what follows
//           (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C), zero-width characters,
//           the soft hyphen, the byte order mark and the tag characters (U+E0001, U+E0020-U+E007F,
//           five hex digits);
// everything else stays as it is. Its own output passes through unchanged.
std::string ShowableText(std::string_view text);

// ShowableText line by line, keeping the line feeds between: for a message whose own text is
// laid out in lines (a message box) and may quote a name from the disk.
std::string ShowableLines(std::string_view text);

// The code point at `i` of UTF-8 text, advancing `i`; empty (with `i` past one byte) when the
// bytes there are no well-formed UTF-8: overlong forms, surrogates and values past U+10FFFF.
std::optional<char32_t> NextUtf8(std::string_view s, size_t& i);

// Whether ShowableText writes this code point as an escape.
bool IsShownAsEscape(char32_t code_point);

}  // namespace tessivar
