#pragma once
// A disk image's layout for people (a table in the manner of mmls) and for scripts (JSON).

#include <nlohmann/json.hpp>
#include <ostream>

#include "evidence/disk_layout.h"

namespace tessivar::cli {

// {"sector_size", "table", "notes", "ranges": [{"start", "end", "partition", "type", "content",
// "scanned", "why"}]}: bytes, end excluded; "partition" null where no table lists the range.
nlohmann::ordered_json LayoutJson(const DiskLayout& layout);

// One line per range, in sectors (the last one included, as mmls counts), then the notes.
void PrintLayoutTable(std::ostream& out, const DiskLayout& layout);

}  // namespace tessivar::cli
