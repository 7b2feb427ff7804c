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

namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point; 0 when there is none.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (cc & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool ActsOnTheTerminal(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char esc[16];
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, i, cp);
    if (len == 0 || (len == 1 && ActsOnTheTerminal(cp))) {
      std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += esc;
      i += 1;
    } else if (ActsOnTheTerminal(cp)) {
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
      out += esc;
      i += len;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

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
