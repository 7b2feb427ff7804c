#pragma once
// The subcommands of tessivar-cli. Each is added to the CLI11 app with its own options and --help;
// the returned Command runs it once it is the one parsed.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace tessivar::cli {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  std::string too_many_operands;  // the usage error for an operand beyond the last one taken
  bool scans = false;             // scan and origins: out of memory is an incomplete scan (3)
};

// Exit codes: kExitStatusTable (cli/usage.h).
Command AddScanCommand(CLI::App& app);
// Every file with a Zone.Identifier stream, oldest first; the options and exit codes of scan.
Command AddOriginsCommand(CLI::App& app);

// verify IMAGE: the container's media read whole and compared with the hashes it stores.
Command AddVerifyCommand(CLI::App& app);
// The change journal's records that touch named streams (every record with --all-events).
Command AddJournalCommand(CLI::App& app);

// Commands on one stream, addressed by the stream path a scan prints: cat, save, delete, hash,
// hexdump, info, check-online.
std::vector<Command> AddStreamCommands(CLI::App& app);

// Says a usage error on one line of stderr ("tessivar-cli scan: ...") and gives its status, 2.
int UsageError(const std::string& command, const std::string& message);

}  // namespace tessivar::cli
