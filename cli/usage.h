#pragma once
// Usage errors read alike: one line on stderr, "tessivar-cli COMMAND: what", exit status 2.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace tessivar::cli {

// One table of exit codes for every command: the top-level help, each command's help, the man
// page and the README show this text, and the commands return by it.
inline constexpr char kExitStatusTable[] =
    "Exit status, for every command:\n"
    "  0  done: nothing dangerous or suspicious found, or the action succeeded\n"
    "  1  scan, origins: something dangerous or suspicious found; other commands: the action\n"
    "     failed (or delete was not confirmed)\n"
    "  2  bad usage, a refused location, a path that names no stream, or a --report that could\n"
    "     not be written\n"
    "  3  incomplete: not everything was read (the scan was stopped, a path or volume could not\n"
    "     be read, or memory ran out); what was read is still printed; verify: the media does\n"
    "     not match a stored hash, can't be read whole, or its container stores no hash";

// What was wrong with the arguments CLI11 refused, in the words of this program.
std::string ParseErrorMessage(const CLI::ParseError& error, const CLI::App& refusing);

// The first argument `app` took no option or operand for; none when every argument was taken.
std::optional<std::string> FirstLeftOver(const CLI::App& app);

// "-x" or "--xyz": looks like an option ("-" alone is an operand).
bool LooksLikeOption(const std::string& argument);

}  // namespace tessivar::cli
