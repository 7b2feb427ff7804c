#pragma once
// A stream's bytes as its attribute lays them out: a resident value, or runs of clusters of the
// volume's range (zeros where sparse and past the initialized size). Read without libntfs-3g, for
// records the library can't or won't open (a damaged volume, a deleted file).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "ntfs/mft_record.h"
#include "platform/stream_source.h"

namespace tessivar {

struct StreamLayout {
  int64_t size = 0, initialized = 0;
  bool resident = true;
  std::string value;
  std::vector<MftRun> runs;  // a run with a negative lcn reads as zeros
};

// What is wrong with a stream's extents, when something is.
enum class LayoutFault { kNone, kPacked, kDamagedRuns, kDamagedSize };

// The layout of a $DATA attribute from its extents (the first one carries the sizes).
LayoutFault LayoutFromExtents(const std::vector<MftAttribute>& extents, StreamLayout& layout);

// Reads a layout from `range`, whose clusters are `cluster_size` bytes.
std::unique_ptr<StreamReader> OpenLayoutReader(std::shared_ptr<EvidenceRange> range, uint64_t cluster_size,
                                               StreamLayout layout);

}  // namespace tessivar
