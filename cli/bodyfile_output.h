#pragma once
// The Sleuth Kit's body format, for timelines (`mactime -b`): one line per stream,
// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, named by its stream path, with the
// stream's size and its base file's times.

#include <ostream>
#include <string>
#include <vector>

#include "results/result_row.h"

namespace tessivar::cli {

void PrintBodyfile(std::ostream& out, const std::vector<ResultRow>& rows);

// A name as a body line can carry it and a reader can undo: '\' becomes \\, and '|' (the field
// separator), C0 controls and DEL become \xNN.
std::string BodyfileName(const std::string& name);

}  // namespace tessivar::cli
