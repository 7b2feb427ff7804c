#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/temp_folder.h"

namespace tessivar {

namespace {

std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] == '/' ? home : "") + "/.config";
}

// String-value escapes of a key file: the backslash and the characters a line can't hold.
std::string KeyFileEscape(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string AutostartEntryPath() { return ConfigHome() + "/autostart/tessivar.desktop"; }

std::string QuoteExecArgument(const std::string& argument) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
    } else {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
      out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
  return out;
}

std::string AutostartEntryText(const std::string& program) {
  // A key file is UTF-8 text; a NUL can't be in it at all.
  if (program.empty() || !g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr)) return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessivar\n"
         "Comment=Finds and rates NTFS alternate data streams\n"
         "Exec=" + KeyFileEscape(QuoteExecArgument(program)) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string RunningProgramPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool RegisterToRunAtStartup(bool enable, const std::string& program) {
  std::string entry = AutostartEntryPath();
  if (!enable) return unlink(entry.c_str()) == 0 || errno == ENOENT;

  std::string text = AutostartEntryText(program);
  if (text.empty()) return false;
  std::string config = ConfigHome();
  std::string folder = config + "/autostart";
  if (!MakeFolder(config) || !MakeFolder(folder)) return false;
  std::string temporary = folder + "/.tessivar.desktop-" + std::to_string(SecureRandom32());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = WriteAll(fd, text) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), entry.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tessivar
