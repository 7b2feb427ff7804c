#include "cli/terminal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>

namespace tessivar::cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  interrupted = 1;
  std::signal(SIGINT, SIG_DFL);
}
}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

void InstallInterruptFlag() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A dropped terminal or SSH session: stop and print what was found, as for Ctrl-C.
  sigaction(SIGHUP, &action, nullptr);
}

bool InterruptRequested() { return interrupted != 0; }

std::string TestPausePoint() {
  const char* point = std::getenv("TESSIVAR_TEST_PAUSE");
  return point ? point : "";
}

bool PauseOnceForTest() {
  static std::atomic<bool> paused{false};
  if (paused.exchange(true)) return false;
  raise(SIGSTOP);
  return true;
}

}  // namespace tessivar::cli
