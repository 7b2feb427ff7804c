#pragma once
// A volume's shadow copies, scanned after the volume itself: each store opened as an NTFS volume by
// the same reader, and each of its streams compared with the live volume's, so that what an
// attacker removed or changed since the copy was made stands out.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "evidence/evidence.h"
#include "ntfs/ntfs_image.h"
#include "scan/scan_engine.h"

namespace tessivar {

enum class LiveState {
  kSame,     // the same file still has the stream, with the same bytes
  kChanged,  // it has a stream of that name with other bytes (or the live one can't be read)
  kGone,     // no such stream now, or no such file
};

// "same", "changed", "gone".
const char* LiveStateName(LiveState state);

// The live volume's side of the comparison: each stream's size and SHA-256, read once however
// many stores list it.
class LiveStreams {
 public:
  explicit LiveStreams(StreamSource& live) : live_(live) {}
  struct Facts {
    int code = 0;  // why it can't be read: ENOENT when there is no such stream or file
    int64_t size = -1;
    std::string sha256;
  };
  const Facts& Of(const std::string& base, const std::string& name);

 private:
  StreamSource& live_;
  std::map<std::pair<std::string, std::string>, Facts> seen_;
};

// How the live volume stands for stream `name` of `base`, which `store` lists with `size` bytes.
LiveState CompareWithLive(StreamSource& store, LiveStreams& live, const std::string& base, const std::string& name,
                          int64_t size);

struct SnapshotFigures {
  int partition = 0;  // 0 when the evidence is the volume itself
  int store = 0;
  std::string id;
  std::string created;  // ISO 8601 UTC; empty when the store doesn't say
  ScanCountValues counts;  // what this store's scan added: folders, files, streams and levels
};

struct ShadowScanResult {
  std::vector<SnapshotFigures> snapshots;  // in store order, the stores that could be read
  std::vector<std::string> problems;       // each a reason the scan is incomplete, naming its store
};

// Scans `folder_inside` of every store of `volume`, the byte range `live` reads, into the engine's
// list. Streams the live volume holds alike are listed only with `all`. Runs on the calling thread.
ShadowScanResult ScanShadowCopies(ScanEngine& engine, NtfsImageSource& live, std::shared_ptr<EvidenceRange> volume,
                                  const std::string& label, int partition, const std::string& folder_inside, bool all);

}  // namespace tessivar
