#pragma once
// Evidence fails a read only where it is read: a chunk of an E01 that fails its checksum, a bad
// sector. A stream typed from its head alone would hide damage further in, so on evidence every
// listed stream is read whole once (the file system's own, listed with --system-streams, only by
// their heads), and one that can't be is said to be so on its row.

#include <vector>

#include "results/result_list.h"
#include "scan/scan_engine.h"

namespace tessivar {

// Wraps `analyzer`: after it, each row of the file is read whole through its
// source; a row that can't be read whole keeps its verdict's level when that is worse, is raised
// to Need analysis otherwise, and its message says where the read failed.
ScanEngine::Analyzer ReadingStreamsWhole(ScanEngine::Analyzer analyzer);

}  // namespace tessivar
