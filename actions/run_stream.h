#pragma once
// Run: a copy of an executable stream, under its name as listed (made safe for the file
// system), handed to the desktop's default action. The caller asks kMsgRunWarning first when
// the options say so.

#include <string>

#include "actions/action_result.h"
#include "actions/stream_address.h"
#include "platform/launcher.h"
#include "settings/general_options.h"

namespace tessivar {

inline bool RunNeedsWarning(const GeneralOptions& options) { return options.ShowWarning; }

// kMsgRunCopyFailed when the copy fails (nothing is started), kMsgRunLaunchFailed when the
// desktop refuses it (the copy stays). `path` is the copy.
ActionResult RunStreamCopy(const StreamAddress& address, const std::string& stream_name, Launcher& launcher);

}  // namespace tessivar
