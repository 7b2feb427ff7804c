#pragma once
// The desktop's registered applications: the freedesktop MIME database and default-application
// lists, read through GIO.

#include <optional>
#include <string>
#include <vector>

namespace tessivar {

struct RegisteredApp {
  std::string exec;          // the Exec line, field codes (%f, %U, ...) still in it
  std::string name;          // for %c
  std::string icon;          // for %i
  std::string desktop_file;  // for %k
  std::string mime_type;     // the type the extension names
  // The application runs what it is given rather than showing it: the desktop marks the type
  // executable (programs, scripts, desktop entries), the type is a program or an installer
  // package, or the command starts an interpreter or a runtime (java, wine, a shell, python...).
  bool runs_content = false;
};

// The default application for files with `extension` (no leading dot). Empty when the extension
// names no known type, no application is registered, its command is shorter than 3 characters,
// or it only runs inside a terminal.
std::optional<RegisteredApp> GetRegisteredAppFromExtension(const std::string& extension);

// Splits an Exec line into its arguments by the desktop-entry quoting rules. False when it is
// malformed (an unclosed quote, nothing at all).
bool SplitExecLine(const std::string& exec, std::vector<std::string>& argv);

// The full path of `program` as PATH finds it, or empty.
std::string FindProgramInPath(const std::string& program);

}  // namespace tessivar
