#include "cli/terminal.h"

#include <unistd.h>

#include <csignal>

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
}

bool InterruptRequested() { return interrupted != 0; }

}  // namespace tessivar::cli
