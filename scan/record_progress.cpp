#include "scan/record_progress.h"

#include <algorithm>

namespace tessivar {

namespace {

// A pace from less than this is too rough to go by.
constexpr uint64_t kLeastMsForPace = 200;

std::string TimeLeftText(uint64_t ms) {
  uint64_t s = (ms + 999) / 1000;
  if (s < 60) return "about " + std::to_string(s) + " s left";
  if (s < 3600) return "about " + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s left";
  return "about " + std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min left";
}

}  // namespace

std::string RecordProgressText(uint64_t read, uint64_t total, uint64_t elapsed_ms) {
  if (total == 0) return {};
  read = std::min(read, total);
  std::string text = std::to_string(read * 100 / total) + "%";
  if (read > 0 && read < total && elapsed_ms >= kLeastMsForPace) {
    // Floating point: ten million records times hours of milliseconds would overflow.
    double left = static_cast<double>(elapsed_ms) * static_cast<double>(total - read) / static_cast<double>(read);
    text += ", " + TimeLeftText(static_cast<uint64_t>(left));
  }
  // The counts last: a status field too narrow for the whole line cuts them, not the time left.
  return text + " (" + std::to_string(read) + " of " + std::to_string(total) + " records)";
}

}  // namespace tessivar
