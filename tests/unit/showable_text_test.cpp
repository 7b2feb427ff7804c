// The one routine that decides how text from a disk is shown: what it escapes, in which form,
// and what it leaves alone.

#include <gtest/gtest.h>

#include "results/showable_text.h"

namespace tessivar {
namespace {

TEST(ShowableText, EscapesWhatActsOrHidesAndNothingElse) {
  struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain text and markup", "https://x/a?b=c&d=<e>", "https://x/a?b=c&d=<e>"},
      {"a terminal title escape", "a\x1b]0;t\x07" "b", "a\\x1B]0;t\\x07b"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"NUL, tab and line ends", std::string("a\0b\tc\nd\re", 9), "a\\x00b\\x09c\\x0Ad\\x0De"},
      {"an 8-bit CSI", "csi\xC2\x9B" "2J", "csi\\u009B2J"},
      {"right-to-left override", "report\xE2\x80\xAE" "fdp.exe", "report\\u202Efdp.exe"},
      {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u2066x\\u2069\\u200F\\u061C"},
      {"zero-width space and joiner", "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c", "a\\u200Bb\\u200Dc"},
      {"soft hyphen and byte order mark", "a\xC2\xAD" "b\xEF\xBB\xBF", "a\\u00ADb\\uFEFF"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"a tag character", "x\xF3\xA0\x80\x81", "x\\uE0001"},
      {"letters of any script stay", "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE5\x90\x8D\xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE5\x90\x8D\xF0\x9F\x98\x80"},
      {"a byte that is no UTF-8", "bad\xFF", "bad\\xFF"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate in UTF-8", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a cut sequence", "x\xE2\x80", "x\\xE2\\x80"},
  };
  for (const auto& c : cases) {
    // A backslash is left alone, otherwise the second pass would turn \x7F into something longer.
    // Text can therefore go through the routine twice on its way to the screen without harm.
    std::string shown = ShowableText(c.in);
    EXPECT_EQ(shown, c.out) << c.what;
    EXPECT_EQ(ShowableText(shown), shown) << c.what << ": its own output passes unchanged";
  }
}

TEST(ShowableText, MessageLinesKeepTheirBreaksAndEscapeTheRest) {
  // Only the line feed survives. The carriage return before it is escaped as \x0D, since on a
  // terminal it could overwrite the start of a line.
  EXPECT_EQ(ShowableLines("Failed.\nname: a\xE2\x80\xAE" "b\r\n"), "Failed.\nname: a\\u202Eb\\x0D\n");
  EXPECT_EQ(ShowableLines(""), "");
}

}  // namespace
}  // namespace tessivar
