/*
 * Copies a stream into the temporary folder under a numbered name and hands the path of that copy
 * to the launcher.
 */
#include "actions/run_stream.h"

#include "actions/stream_copy.h"
#include "actions/temp_names.h"

namespace tessivar {

ActionResult RunStreamCopy(const StreamAddress& address, const std::string& stream_name, Launcher& launcher) {
  // The shortest usable path has three characters, as in "/:a".
  if (address.StreamPath().size() < 3) return ActionResult::Stopped();
  std::string copy;
  OpError error;
  if (!SaveStreamToTempFolder(address, TempCopyName(DrawTempFileNumber(), stream_name), &copy, &error))
    return ActionResult::Failed(kMsgRunCopyFailed, error.message);
  std::string why;
  ActionResult result = launcher.OpenWithDesktop(copy, &why) ? ActionResult::Done()
                                                             : ActionResult::Failed(kMsgRunLaunchFailed, copy + ": " + why);
  // Set after a refused launch too, since the copy is still there.
  result.path = copy;
  return result;
}

}  // namespace tessivar
