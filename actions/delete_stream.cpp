/*
 * Asks the address's source to delete one stream and turns the answer into an ActionResult.
 */
#include "actions/delete_stream.h"

namespace tessivar {

ActionResult DeleteListedStream(const StreamAddress& address) {
  // An incomplete address ends silently, before the source is asked.
  if (!address.source || address.name.empty() || address.StreamPath().size() < 3) return ActionResult::Stopped();
  OpError error;
  if (!address.source->DeleteStream(address.base, address.name, &error))
    return ActionResult::Failed(kMsgDeleteFailed, error.message);
  return ActionResult::Done();
}

}  // namespace tessivar
