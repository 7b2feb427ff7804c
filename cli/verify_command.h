#pragma once
// What a container says of the media it holds, and the check of the media against it.

#include <ostream>

#include "evidence/evidence.h"

namespace tessivar::cli {

// The container's format, media size, stored hashes and acquisition facts, as lines of text;
// says so when the container stores no hash.
void PrintStoredFacts(std::ostream& out, const EvidenceRange& evidence);

}  // namespace tessivar::cli
