#pragma once
// A libntfs-3g device whose reads go to a byte range of evidence instead of a file descriptor.

#include <memory>

#include "evidence/evidence.h"
#include "ntfs/ntfs3g.h"

namespace tessivar::ntfs3g {

// A device over `range`; `state` keeps what its operations use and must outlive the mount.
// Opening it for writing fails with EROFS unless the range can be written.
ntfs_device* NewEvidenceDevice(std::shared_ptr<EvidenceRange> range, std::shared_ptr<void>& state);

}  // namespace tessivar::ntfs3g
