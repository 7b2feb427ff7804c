#pragma once
// Starting with the desktop: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/tessivar.desktop
// (~/.config when the variable is unset or not absolute).

#include <string>

namespace tessivar {

std::string AutostartEntryPath();

// One argument as an Exec line holds it: quoted when it holds a reserved character, with the
// quoting escapes, and "%" doubled. Key-file escaping comes on top (see AutostartEntryText).
std::string QuoteExecArgument(const std::string& argument);

// The whole entry that starts `program` without arguments. Empty when the path can't be written
// into a desktop entry (not UTF-8).
std::string AutostartEntryText(const std::string& program);

// The running program's executable, from /proc/self/exe.
std::string RunningProgramPath();

// On: writes the entry (whole or not at all). Off: removes it; an entry that isn't there is no
// error. False when the entry could not be written or removed.
bool RegisterToRunAtStartup(bool enable, const std::string& program = RunningProgramPath());

}  // namespace tessivar
