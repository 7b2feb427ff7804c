#pragma once
// Delete: removes one named stream through the source that listed it; the base file or folder
// and its other streams stay as they were.

#include "actions/action_result.h"
#include "actions/stream_address.h"

namespace tessivar {

// kMsgDeleteFailed, with the OS's reason in `detail`, when the stream could not be removed.
ActionResult DeleteListedStream(const StreamAddress& address);

}  // namespace tessivar
