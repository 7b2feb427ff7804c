#include "cli/terminal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>

namespace tessivar::cli {

namespace {
// Lock-free, so safe in a handler, and the handler may run on any of the scan's threads.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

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

bool InterruptRequested() { return interrupted.load() != 0; }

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
