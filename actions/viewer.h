#pragma once
// View: a copy of the stream in the temporary folder, opened in the application the options or
// the desktop's registrations choose, started off the calling thread. An executable stream is
// only ever opened for reading, never executed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/stream_address.h"
#include "platform/launcher.h"
#include "platform/registered_apps.h"
#include "settings/general_options.h"

namespace tessivar {

enum class ViewerRule {
  kExecutable = 1,     // the content type name holds "executable": ExecutableStream_AppPath
  kAlwaysDefault = 2,  // UseDefaultApp: NonExecutableStream_AppPath
  kRegistered = 3,     // the desktop's application for the first extension
  kFallback = 4,       // NonExecutableStream_AppPath
  // The registered application would run the copy (a program, script, desktop entry or
  // installer type, or a runtime such as java): shown as data instead, text types in
  // NonExecutableStream_AppPath, others in ExecutableStream_AppPath.
  kShownAsData = 5,
};

struct ViewerCommand {
  ViewerRule rule;
  std::vector<std::string> argv;
};

using RegisteredAppLookup = std::function<std::optional<RegisteredApp>(const std::string& extension)>;

// The first rule that applies wins; `extension_list` is the content type's own (see
// ExtensionOfType), never one taken from the stream's name. Empty when the registered command is malformed or holds a
// field code we don't know: then nothing is launched.
std::optional<ViewerCommand> ChooseViewerCommand(const std::string& content_type, const std::string& extension_list,
                                                 const std::string& copy_path, const GeneralOptions& options,
                                                 const RegisteredAppLookup& lookup = GetRegisteredAppFromExtension);

// A registered command with its field codes filled in: %f %F %u %U the copy's path (as one
// argument, whatever it holds), %% a "%", %i "--icon ICON" (nothing without an icon), %c the
// name, %k the desktop file; the deprecated %d %D %n %N %v %m drop out. Without a file code the
// path is added as the last argument. Empty when the command is malformed or holds another code.
std::optional<std::vector<std::string>> ExpandRegisteredCommand(const RegisteredApp& app, const std::string& path);

// Starts a program from its argument vector; false when it could not be started, with the
// system's reason in `why`.
bool LaunchApplication(const std::vector<std::string>& argv, Launcher& launcher, std::string* why = nullptr);

// The desktop's own application to show a copy of this type: the one registered for the type's
// extension when it shows rather than runs what it opens, else the one for plain text (a text type)
// or for raw bytes. An executable stream only ever gets the raw-bytes one. Empty when the desktop
// has none.
std::optional<std::vector<std::string>> DesktopViewerCommand(const std::string& content_type, const std::string& copy_path,
                                                             const RegisteredAppLookup& lookup = GetRegisteredAppFromExtension);

// Starts `command`; when it names a program of the options that can't be started (missing, or
// the option left empty), `fallback` (the desktop's viewer) instead. Failed with the copy's path,
// each program tried and the system's reason for each.
ActionResult LaunchViewer(const ViewerCommand& command, const std::optional<std::vector<std::string>>& fallback,
                          const std::string& copy_path, Launcher& launcher);

// How the launch of View ended; called on the launch's own thread.
using LaunchReport = std::function<void(const ActionResult&)>;
// The same on a thread of its own; returns at once and reports nothing. `launcher` must outlive
// the thread (SystemLauncher() does).
void LaunchApplicationThread(std::vector<std::string> argv, Launcher& launcher);

// What View reads of the selected row.
// Neither the stream's name nor the extension list taken from it: they could pick a program.
struct ViewRequest {
  StreamAddress address;
  int64_t size = 0;          // 0 when unknown
  std::string content_type;  // column 2
};
ViewRequest ViewRequestOf(const ResultRow& row, const StreamAddress& address);

// The name of View's copy: "stream" with the content type's own extension ("stream.docx"), or
// none for a type without one. Never the stream's name, which could pick the program that opens it.
std::string ViewCopyName(const std::string& content_type);

// The View click: silent stop for an empty stream; the copy (kMsgViewCopyFailed when it fails),
// named by its content type; the command; the launch on its own thread, whose outcome goes to
// `report` (LaunchViewer's). `path` and `argv` say what was done. Nothing is ever handed to an
// application that would run it.
ActionResult ViewStream(const ViewRequest& request, const GeneralOptions& options, Launcher& launcher,
                        const RegisteredAppLookup& lookup = GetRegisteredAppFromExtension, LaunchReport report = {});

}  // namespace tessivar
