#pragma once
// What the CLI needs of the terminal: is a stream one, and Ctrl-C as a stop request.

#include <atomic>
#include <string>

// Everything from a disk that reaches the terminal goes through ShowableText.
#include "results/showable_text.h"

namespace tessivar::cli {

bool IsTerminal(int fd);

// The first Ctrl-C sets the flag (the scan stops and prints what it found); a second one ends
// the program as usual.
void InstallInterruptFlag();
bool InterruptRequested();

// Tests stop the program at a known point to signal it there: TESSIVAR_TEST_PAUSE names the point
// ("scan": once the first rows are found; "save": once the first chunk is copied).
std::string TestPausePoint();
// The first call stops the whole process (SIGSTOP) until it is continued and returns true; later
// calls do nothing.
bool PauseOnceForTest();

}  // namespace tessivar::cli
