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

}  // namespace tessivar::cli
