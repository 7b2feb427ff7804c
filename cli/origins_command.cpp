// tessivar-cli origins: every file with a Zone.Identifier stream, where it came from, oldest
// first. The scan is scan's own, so sources, options and exit codes are the same.

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/ecs_fields.h"
#include "cli/scan_command.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "cli/zone_output.h"

namespace tessivar::cli {

namespace {

// A short Zone.Identifier is a known stream; left out, its file would be missing here.
void KeepKnownStreams(ScanRequest& request) { request.options.IgnoreKnownStreams = false; }

int RunOrigins(const CLI::App& command, const ScanArgs& given) {
  // Known streams are always kept here, so a saved setting to leave them out narrows nothing.
  ScanArgs args = given;
  for (const ScanToggle& t : kScanToggles)
    if (t.member == &ScanOptions::IgnoreKnownStreams) args.flags.toggles.push_back({&t, false});
  // Rows are written as the scan finds them, so the lines come in the order found, not oldest first.
  if (args.jsonl)
    return RunScanAsJsonLines(command, args, kDatasetOrigins, KeepKnownStreams,
                              [](const ResultRow& row) { return row.zone != nullptr; });
  FinishedScan done = RunScanFromArguments(command, args, KeepKnownStreams);
  if (!done.ran) return done.status;
  std::vector<OriginEntry> entries = CollectOrigins(done.rows);
  if (done.json)
    PrintOriginsJson(std::cout, done.figures, entries, IsTerminal(1), done.figures.yara);
  else if (done.csv) PrintOriginsCsv(std::cout, entries, IsTerminal(1), done.figures.yara);
  else PrintOriginsTable(std::cout, done.figures.location, entries);
  std::cout.flush();
  return done.status;
}

}  // namespace

Command AddOriginsCommand(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("origins", "List the files with a Zone.Identifier, oldest first (scan's options)");
  auto args = std::make_shared<ScanArgs>();
  AddScanOptions(*command, *args);
  command->footer(kExitStatusTable);
  return {command, [command, args] { return RunOrigins(*command, *args); }, "more than one location", true};
}

}  // namespace tessivar::cli
