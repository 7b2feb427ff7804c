#pragma once
// libqcow sizes a cluster that runs past the end of a QCOW2 file (version 2 or 3) by the file,
// then copies a whole cluster out of it: a read past the end of its buffer. Such clusters are
// found here, from the file's own tables, so that what they map is never read through libqcow.

#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

// The ranges of the disk (in its own offsets, merged) that `file` maps to uncompressed clusters
// running past the file's end. Empty when it ends on a cluster boundary, is no version 2 or 3
// QCOW2 file, or its tables can't be read (libqcow then refuses it or fails those reads itself).
std::vector<ByteSpan> QcowClustersCutShort(RandomAccessFile& file);

}  // namespace tessivar::evidence
