#pragma once
// Reading ahead of a reader on compressed evidence: told which spans will be read next, workers of
// their own, each with a handle of its own on the same container, read and decode those spans
// in blocks before they are asked for, within a fixed memory budget. What they deliver is what
// the container's own handle delivers; whatever they could not read is read through that handle
// when it is asked for, so its error is the reader's.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "evidence/evidence.h"

namespace tessivar::evidence {

// Opens another handle of the same container; null with `error` set when it can't.
using EvidenceOpener = std::function<std::shared_ptr<EvidenceRange>(std::string* error)>;

struct ReadAheadLimits {
  size_t block_bytes = 1 << 20;  // a multiple of the containers' chunks, grains and clusters
  size_t blocks_ahead = 8;       // decoded blocks held ahead of the reader (and two behind it): the budget
  unsigned workers = 2;          // each with a handle of its own
  size_t unit_bytes = 64 << 10;  // the container's chunk, grain or cluster: what a hint of reading soon decodes
};

std::shared_ptr<EvidenceRange> WithReadAhead(std::shared_ptr<EvidenceRange> direct, EvidenceOpener opener,
                                             ReadAheadLimits limits = {});

}  // namespace tessivar::evidence
