#include "cli/bodyfile_output.h"

#include <cstdio>

#include "cli/image_record.h"
#include "cli/output.h"

namespace tessivar::cli {

namespace {

// Seconds, or 0 where unknown (a time before 1970 included: the format has no room for it).
long long BodyTime(const std::optional<int64_t>& unix_seconds) {
  return unix_seconds && *unix_seconds > 0 ? static_cast<long long>(*unix_seconds) : 0;
}

}  // namespace

std::string BodyfileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '|' || c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PrintBodyfile(std::ostream& out, const std::vector<ResultRow>& rows) {
  for (const auto& row : rows) {
    // No hash is known at listing time: 0, as the format has it. The inode as fls -m gives it, and
    // the name as the volume holds it (an image's rows hold the address form), so it reads back
    // the same whichever source listed it.
    out << "0|" << BodyfileName(row.BasePath() + ":" + StreamNameOnVolume(row)) << '|' << BodyfileInode(row) << '|'
        << (row.is_folder ? "d/drwxrwxrwx" : "r/rrwxrwxrwx") << "|0|0|" << (row.size && *row.size > 0 ? *row.size : 0)
        << '|' << BodyTime(row.accessed) << '|'
        << BodyTime(row.modified) << '|' << BodyTime(row.changed) << '|' << BodyTime(row.created) << '\n';
  }
}

}  // namespace tessivar::cli
