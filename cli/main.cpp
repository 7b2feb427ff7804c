// tessivar-cli: finds the named streams of a folder tree on NTFS and prints them.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/usage.h"
#include "platform/system.h"
#include "settings/ini_reader.h"

using tessivar::cli::Command;
using tessivar::cli::FirstLeftOver;
using tessivar::cli::LooksLikeOption;
using tessivar::cli::UsageError;

int main(int argc, char** argv) {
  tessivar::LimitAllocatorArenas();
  CLI::App app("Finds, rates and acts on hidden NTFS alternate data streams (named streams).", "tessivar-cli");
  app.set_help_flag("-h,--help", "Print this help and exit; after a command, that command's help");
  // Shared with every command's help.
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("Subcommands", "Commands");
  app.get_formatter()->label("Positionals", "Operands");
  app.set_version_flag("--version", "tessivar-cli " TESSIVAR_VERSION, "Print the program's version and exit");
  std::string config;
  app.add_option("--config", config, "Settings from DIR, else $XDG_CONFIG_HOME/tessivar, else ~/.config/tessivar")
      ->type_name("DIR");
  // At most one command; a second command name is an operand of the first.
  app.require_subcommand(0, 1);
  app.allow_extras();
  app.footer(tessivar::cli::kExitStatusTable);

  std::vector<Command> commands = {tessivar::cli::AddScanCommand(app), tessivar::cli::AddOriginsCommand(app)};
  for (Command& c : tessivar::cli::AddStreamCommands(app)) commands.push_back(std::move(c));
  commands.push_back(tessivar::cli::AddVerifyCommand(app));
  commands.push_back(tessivar::cli::AddJournalCommand(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    if (chosen.empty()) return UsageError("", tessivar::cli::ParseErrorMessage(e, app));
    return UsageError(chosen[0]->get_name(), tessivar::cli::ParseErrorMessage(e, *chosen[0]));
  }

  if (app.count("--config") && config.empty()) return UsageError("", "--config needs a folder");
  for (const Command& c : commands) {
    if (!c.app->parsed()) continue;
    // What the command left over, or what followed it (after a "--" it had no operand for).
    std::optional<std::string> left = FirstLeftOver(*c.app);
    if (!left) left = FirstLeftOver(app);
    if (left && (*left == "--config" || left->rfind("--config=", 0) == 0))
      return UsageError(c.app->get_name(), "--config goes before the command: tessivar-cli --config DIR " +
                                               c.app->get_name() + " ...");
    if (left)
      return UsageError(c.app->get_name(), LooksLikeOption(*left) ? "unknown option '" + *left + "': see tessivar-cli " +
                                                                        c.app->get_name() + " --help"
                                                                  : c.too_many_operands);
    if (!config.empty()) tessivar::SetSettingsFolder(config);
    try {
      return c.run();
    } catch (const std::bad_alloc&) {
      // What the scan found is lost only when even printing it needs more than there is.
      std::fputs(("tessivar-cli " + c.app->get_name() + ": " + std::strerror(ENOMEM) + "\n").c_str(), stderr);
      return c.scans ? 3 : 1;
    }
  }
  std::optional<std::string> left = FirstLeftOver(app);
  if (!left) {
    std::cerr << app.help();  // no command at all
    return 2;
  }
  return UsageError("", (LooksLikeOption(*left) ? "unknown option '" : "unknown command '") + *left +
                            "': see tessivar-cli --help");
}
