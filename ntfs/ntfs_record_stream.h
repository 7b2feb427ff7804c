#pragma once
// A named $DATA attribute read from its file record rather than opened by name: libntfs-3g
// refuses a name that holds a NUL, yet such a stream is on the disk and listed. The record's
// resident value or its runs (through every extent) are read as the library would read them.

#include <memory>
#include <optional>
#include <vector>

#include "ntfs/ntfs3g.h"
#include "ntfs/ntfs3g_volume.h"
#include "platform/stream_source.h"

namespace tessivar::ntfs3g {

// True when the library can't open a stream by this name.
bool NameNeedsRecordRead(const std::vector<ntfschar>& name);

// The stream's size and a reader over it; with `base_record_only`, from the base record alone,
// its attribute list left aside (a damaged list may point the library elsewhere); null with errno set (ENOENT: no such stream,
// EOPNOTSUPP: compressed or encrypted). The caller holds the volume's lock; `ni` stays the
// caller's.
struct RecordStream {
  int64_t size = 0;
  std::unique_ptr<StreamReader> reader;
};
std::optional<RecordStream> OpenStreamFromRecord(std::shared_ptr<Volume> volume, ntfs_inode* ni,
                                                 const std::vector<ntfschar>& name, bool base_record_only = false);

}  // namespace tessivar::ntfs3g
