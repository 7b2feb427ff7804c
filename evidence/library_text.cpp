#include "evidence/library_text.h"

#include <cctype>
#include <cstdio>

namespace tessivar::evidence {

std::string GuidText(const unsigned char* g, bool lower_case) {
  unsigned first = unsigned(g[0]) | unsigned(g[1]) << 8 | unsigned(g[2]) << 16 | unsigned(g[3]) << 24;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", first,
                unsigned(g[4] | g[5] << 8), unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  std::string out = text;
  if (lower_case)
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tessivar::evidence
