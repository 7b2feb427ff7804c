// The percentage and time left of the reading of a $MFT, as the status and the CLI show them.

#include <gtest/gtest.h>

#include "scan/record_progress.h"

namespace tessivar {
namespace {

TEST(RecordProgressText, PercentageAndTimeLeftFromThePaceSoFar) {
  struct Case {
    uint64_t read, total, elapsed_ms;
    const char* text;
  } cases[] = {
      {0, 0, 5000, ""},                                             // a walk: no total
      {0, 1000, 0, "0% (0 of 1000 records)"},                       // no pace yet
      {500, 1000, 100, "50% (500 of 1000 records)"},                // too soon to tell
      {500, 1000, 10000, "50%, about 10 s left (500 of 1000 records)"},
      {250, 1000, 30000, "25%, about 1 min 30 s left (250 of 1000 records)"},
      {100, 1000, 800000, "10%, about 2 h 0 min left (100 of 1000 records)"},
      {1000000, 10000000, 1000, "10%, about 9 s left (1000000 of 10000000 records)"},
      {1000, 1000, 9000, "100% (1000 of 1000 records)"},            // done: nothing left
      {1200, 1000, 9000, "100% (1000 of 1000 records)"},            // never past the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordProgressText(c.read, c.total, c.elapsed_ms), c.text) << c.read << "/" << c.total;
}

}  // namespace
}  // namespace tessivar
