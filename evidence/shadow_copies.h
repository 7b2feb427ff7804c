#pragma once
// The Volume Shadow Copy stores of a volume, read through libvshadow over the volume's byte range
// (so stores inside an E01 or a VMDK partition read as well). Each store is itself a byte range:
// the volume as it was when the copy was made, which the same NTFS reader opens. Read only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evidence/evidence.h"

namespace tessivar {

struct ShadowStore {
  int number = 0;              // 1 for the first store, in the volume's order
  std::string id;              // the store's identifier, a GUID in its usual text form
  uint64_t created_filetime = 0;  // 100 ns since 1601-01-01 UTC; 0 when unknown
  std::shared_ptr<EvidenceRange> range;  // null when the store can't be read, `error` saying why
  std::string error;
};

struct ShadowCopies {
  // False when the volume carries no shadow copy header at all: nothing more to look at.
  bool present = false;
  std::vector<ShadowStore> stores;
  // Why the stores could not be listed (a damaged catalog, stores kept on another volume).
  std::string error;
};

// The stores of the volume `volume` holds; `label` names the volume in messages.
ShadowCopies OpenShadowCopies(std::shared_ptr<EvidenceRange> volume, const std::string& label);

// ISO 8601 in UTC with seconds ("2019-06-04T23:43:01Z"), and the short form a path column
// shows ("2019-06-04 23:43"); empty for an unknown time.
std::string FiletimeIso(uint64_t filetime);
std::string FiletimeShort(uint64_t filetime);

}  // namespace tessivar
