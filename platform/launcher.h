#pragma once
// Starting other programs: never through a shell, always from an argument vector; and opening
// files and addresses with the desktop's default application. Actions take a Launcher so that
// tests can stand in for the desktop.

#include <string>
#include <vector>

namespace tessivar {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts argv[0] (looked up in PATH when it holds no "/") with exactly these arguments and does
  // not wait for it. False when it could not be started, with the system's reason in `why`.
  virtual bool Spawn(const std::vector<std::string>& argv, std::string* why = nullptr) = 0;
  // Opens a local file (absolute path) or a URL with the desktop's default application for it.
  // False when the desktop could not, with its reason in `why`.
  virtual bool OpenWithDesktop(const std::string& path_or_url, std::string* why = nullptr) = 0;
};

// posix_spawn for Spawn, GIO's default handlers for OpenWithDesktop.
Launcher& SystemLauncher();

}  // namespace tessivar
