#pragma once
// What the CLI needs of the terminal: is a stream one, and Ctrl-C as a stop request.

#include <atomic>
#include <string>

namespace tessivar::cli {

bool IsTerminal(int fd);

// Text from a scanned disk made safe for a terminal: C0 controls and DEL become \xNN, bytes that
// are not UTF-8 become \xNN, and the code points a terminal or its text layout acts on become
// \uNNNN: C1 controls (U+0080-U+009F, U+009B is an 8-bit CSI) and the bidirectional embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069), which reorder what the user reads.
std::string TerminalSafe(const std::string& text);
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
