#pragma once
// How far the reading of a volume's $MFT has come, when the total is known: what the status line
// of the window and the CLI's progress line say.

#include <cstdint>
#include <string>

namespace tessivar {

struct RecordProgress {
  uint64_t read = 0;   // records in use read so far
  uint64_t total = 0;  // records in use in the $MFT; 0 when unknown (a walk of folders)
  std::string text;    // RecordProgressText of the two
};

// "42%, about 1 min 5 s left (4200 of 10000 records)": the time left from the pace so far
// (`elapsed_ms` since the reading began), once there is one to go by. Empty when `total` is 0.
std::string RecordProgressText(uint64_t read, uint64_t total, uint64_t elapsed_ms);

}  // namespace tessivar
