/*
 * Saves a stream's copy to the temporary folder, picks a program to show it and starts that
 * program off the calling thread. ViewStream drives the sequence: the copy comes first because its
 * path goes into the commands, then ChooseViewerCommand picks the main command and
 * DesktopViewerCommand a substitute, and LaunchViewer tries them in the background. A failed copy
 * comes back in ViewStream's result, while the outcome of the launch goes to the report. Commands
 * travel as argument vectors with the program in the first element, which is empty when the option
 * is unset.
 */
#include "actions/viewer.h"

#include <algorithm>
#include <memory>

#include "actions/stream_copy.h"
#include "actions/temp_names.h"
#include "analysis/content_type.h"
#include "platform/system.h"

namespace tessivar {

namespace {

constexpr size_t kLaunchThreadStack = 256 * 1024;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// Expands one argument into `out` (none, one or two arguments); false on a code we don't know.
bool ExpandArgument(const std::string& arg, const RegisteredApp& app, const std::string& path,
                    std::vector<std::string>& out, bool& used_file) {
  // A lone %i is the one code that can give two arguments, so it is handled before the loop, which
  // builds a single one. Inside a longer argument the loop puts in the icon without the "--icon".
  if (arg == "%i") {
    if (!app.icon.empty()) out.insert(out.end(), {"--icon", app.icon});
    return true;
  }
  static const std::string kDropped = "dDnNvm";
  // Standing alone, these codes leave no argument at all; passing through the loop they would add
  // an empty one.
  if (arg.size() == 2 && arg[0] == '%' && kDropped.find(arg[1]) != std::string::npos) return true;
  std::string expanded;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      expanded.push_back(arg[i]);
      continue;
    }
    if (++i == arg.size()) return false;
    switch (arg[i]) {
      case 'f': case 'F': case 'u': case 'U':
        // The path is joined in place, so "--file=%f" with "/tmp/7_a b" gives the single argument
        // "--file=/tmp/7_a b".
        expanded += path;
        used_file = true;
        break;
      case '%': expanded.push_back('%'); break;
      case 'c': expanded += app.name; break;
      case 'k': expanded += app.desktop_file; break;
      case 'i': expanded += app.icon; break;
      case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break;
      default: return false;
    }
  }
  out.push_back(std::move(expanded));
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> ExpandRegisteredCommand(const RegisteredApp& app, const std::string& path) {
  std::vector<std::string> parts;
  if (!SplitExecLine(app.exec, parts)) return std::nullopt;
  std::vector<std::string> argv;
  bool used_file = false;
  for (const auto& part : parts) {
    if (!ExpandArgument(part, app, path, argv, used_file)) return std::nullopt;
  }
  // Must run before the path is added: for an Exec line of just "%d" the vector is empty here, and
  // the copy itself would otherwise become argv[0], the program to start.
  if (argv.empty() || argv[0].empty()) return std::nullopt;
  if (!used_file) argv.push_back(path);
  return argv;
}

std::optional<ViewerCommand> ChooseViewerCommand(const std::string& content_type, const std::string& extension_list,
                                                 const std::string& copy_path, const GeneralOptions& options,
                                                 const RegisteredAppLookup& lookup) {
  // Comes before the option and the registrations, so neither can choose the program for an
  // executable type.
  if (Lowered(content_type).find("executable") != std::string::npos)
    return ViewerCommand{ViewerRule::kExecutable, {options.ExecutableStream_AppPath, copy_path}};
  if (options.UseDefaultApp)
    return ViewerCommand{ViewerRule::kAlwaysDefault, {options.NonExecutableStream_AppPath, copy_path}};
  if (!extension_list.empty() && lookup) {
    if (auto app = lookup(FirstExtension(extension_list))) {
      if (app->runs_content) {
        bool text = app->mime_type.rfind("text/", 0) == 0;
        return ViewerCommand{ViewerRule::kShownAsData,
                             {text ? options.NonExecutableStream_AppPath : options.ExecutableStream_AppPath, copy_path}};
      }
      auto argv = ExpandRegisteredCommand(*app, copy_path);
      if (!argv) return std::nullopt;
      return ViewerCommand{ViewerRule::kRegistered, std::move(*argv)};
    }
  }
  return ViewerCommand{ViewerRule::kFallback, {options.NonExecutableStream_AppPath, copy_path}};
}

bool LaunchApplication(const std::vector<std::string>& argv, Launcher& launcher, std::string* why) {
  if (argv.empty() || argv[0].empty()) {
    if (why) *why = "no program is set";
    return false;
  }
  return launcher.Spawn(argv, why);
}

void LaunchApplicationThread(std::vector<std::string> argv, Launcher& launcher) {
  Launcher* target = &launcher;
  auto work = [argv, target] { LaunchApplication(argv, *target); };
  // Without a thread the launch runs on the caller's, so it still takes place but the call lasts
  // until the spawn returns.
  if (!StartDetachedThread(work, kLaunchThreadStack)) work();
}

std::optional<std::vector<std::string>> DesktopViewerCommand(const std::string& content_type, const std::string& copy_path,
                                                             const RegisteredAppLookup& lookup) {
  if (!lookup) return std::nullopt;
  bool executable = Lowered(content_type).find("executable") != std::string::npos;
  // Left empty for an executable type, which skips the lookup by extension and goes on to "bin".
  std::string extension = executable ? std::string() : ExtensionOfType(content_type);
  if (!extension.empty()) {
    // An application that would run the copy falls through to the plain lookup below, while one
    // whose command can't be expanded ends the search with an empty result.
    if (auto app = lookup(FirstExtension(extension)); app && !app->runs_content) return ExpandRegisteredCommand(*app, copy_path);
  }
  bool text = !executable && Lowered(content_type).find("text") != std::string::npos;
  auto app = lookup(text ? "txt" : "bin");
  if (!app || app->runs_content) return std::nullopt;
  return ExpandRegisteredCommand(*app, copy_path);
}

ActionResult LaunchViewer(const ViewerCommand& command, const std::optional<std::vector<std::string>>& fallback,
                          const std::string& copy_path, Launcher& launcher) {
  std::string tried;
  auto attempt = [&](const std::vector<std::string>& argv) {
    std::string why;
    if (LaunchApplication(argv, launcher, &why)) return true;
    std::string program = argv.empty() || argv[0].empty() ? "the viewer of the options" : argv[0];
    tried += (tried.empty() ? "" : "; then ") + program + " (" + why + ")";
    return false;
  };
  // A registered command is itself the desktop's choice, so it gets no second try. An option left
  // empty without a fallback still goes through attempt(), which launches nothing but puts "the
  // viewer of the options (no program is set)" into the message.
  bool configured = command.rule != ViewerRule::kRegistered;
  bool unset = command.argv.empty() || command.argv[0].empty();
  // An empty option means the desktop's viewer: nothing to try first.
  if (!(configured && unset && fallback) && attempt(command.argv)) return ActionResult::Done();
  if (configured && fallback && attempt(*fallback)) return ActionResult::Done();
  if (configured && !fallback) tried += "; the desktop has no application to show it";
  ActionResult failed = ActionResult::Failed("The stream's copy " + copy_path + " could not be opened: " + tried);
  failed.path = copy_path;
  return failed;
}

ViewRequest ViewRequestOf(const ResultRow& row, const StreamAddress& address) {
  // An unknown size becomes 0, which ViewStream treats like an empty stream and stops.
  return {address, row.size.value_or(0), row.verdict.content_type};
}

std::string ViewCopyName(const std::string& content_type) {
  std::string extension = ExtensionOfType(content_type);
  return extension.empty() ? "stream" : "stream." + extension;
}

ActionResult ViewStream(const ViewRequest& request, const GeneralOptions& options, Launcher& launcher,
                        const RegisteredAppLookup& lookup, LaunchReport report) {
  // Tested before anything is written, so a stopped request leaves no copy behind.
  if (request.size <= 0 || request.address.StreamPath().size() < 3) return ActionResult::Stopped();
  std::string copy;
  OpError error;
  if (!SaveStreamToTempFolder(request.address, TempCopyName(DrawTempFileNumber(), ViewCopyName(request.content_type)),
                              &copy, &error))
    return ActionResult::Failed(kMsgViewCopyFailed, error.message);
  ActionResult result = ActionResult::Done();
  // Set before the command is chosen, so the early return below still tells where the copy is.
  result.path = copy;
  auto command = ChooseViewerCommand(request.content_type, ExtensionOfType(request.content_type), copy, options, lookup);
  if (!command) return result;  // a registration we can't read: no launch, the copy stays
  result.argv = command->argv;
  // Looked up here, not on the launch's thread: the lookup reads the desktop's registrations.
  std::optional<std::vector<std::string>> fallback;
  if (command->rule != ViewerRule::kRegistered) fallback = DesktopViewerCommand(request.content_type, copy, lookup);
  Launcher* target = &launcher;
  // The work can outlive this call, so it holds copies of the commands, the path and `report`; the
  // launcher is held by pointer and has to live until the work ends.
  auto work = [command = *command, fallback, copy, target, report] {
    ActionResult launched = LaunchViewer(command, fallback, copy, *target);
    if (report) report(launched);
  };
  // When no thread can be started, the launch and `report` run on the calling thread before this
  // returns.
  if (!StartDetachedThread(work, kLaunchThreadStack)) work();
  return result;
}

// ---- default viewers ----

std::string DefaultViewerAppPath(bool executable_stream) {
  // Programs that open a file as data: hex editors first for executables, text editors first
  // otherwise. None of them runs what it opens.
  static const char* const kHexEditors[] = {"ghex", "okteta", "bless"};
  static const char* const kTextEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad",
                                             "xed", "pluma", "featherpad", "leafpad"};
  // Both lists are searched in either case, so a machine with gedit and no hex editor still gets a
  // program for executables.
  std::vector<const char*> order;
  if (executable_stream) {
    order.insert(order.end(), std::begin(kHexEditors), std::end(kHexEditors));
    order.insert(order.end(), std::begin(kTextEditors), std::end(kTextEditors));
  } else {
    order.insert(order.end(), std::begin(kTextEditors), std::end(kTextEditors));
    order.insert(order.end(), std::begin(kHexEditors), std::end(kHexEditors));
  }
  for (const char* program : order) {
    std::string found = FindProgramInPath(program);
    if (!found.empty()) return found;
  }
  return {};  // none here: View opens the copy in the desktop's viewer for its type
}

}  // namespace tessivar
