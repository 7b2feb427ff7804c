#include <cstdio>
#include <cstdlib>

#include "results/result_row.h"

namespace tessivar {

std::string FormatSizeText(int64_t size) {
  char text[64];
  if (size / 1000 <= 0) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  } else {
    std::snprintf(text, sizeof text, "%lld,%.3lld B", static_cast<long long>(size / 1000),
                  static_cast<long long>(size % 1000));
  }
  return text;
}

int64_t ParseSizeText(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\0') break;
    if (c == ',') continue;
    if (digits.size() == 63) break;
    digits.push_back(c);
  }
  return std::strtoll(digits.c_str(), nullptr, 10);
}

}  // namespace tessivar
