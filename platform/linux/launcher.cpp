#include "platform/launcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessivar {

namespace {

bool LooksLikeUri(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text[0] == '/') return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

bool Refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

class SystemLauncherImpl final : public Launcher {
 public:
  bool Spawn(const std::vector<std::string>& argv, std::string* why) override {
    if (argv.empty() || argv[0].empty()) return Refuse(why, "no program named");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own session: the viewer outlives a terminal that started us and gets none of its signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Refuse(why, std::strerror(rc));
    // Reaped in the background so that no zombie stays behind; nobody waits for the result.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }

  bool OpenWithDesktop(const std::string& target, std::string* why) override {
    if (target.empty()) return Refuse(why, "nothing to open");
    gchar* uri = nullptr;
    if (LooksLikeUri(target)) {
      uri = g_strdup(target.c_str());
    } else {
      if (target[0] != '/') return Refuse(why, "not an absolute path");
      uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
      if (!uri) return Refuse(why, "not a valid file name");
    }
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (!ok) Refuse(why, error && error->message ? error->message : "the desktop has no application for it");
    if (error) g_error_free(error);
    g_free(uri);
    return ok;
  }
};

}  // namespace

Launcher& SystemLauncher() {
  static SystemLauncherImpl launcher;
  return launcher;
}

}  // namespace tessivar
