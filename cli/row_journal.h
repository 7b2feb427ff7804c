#pragma once
// For `scan --json`: the first and last change journal event that touched a named stream of each
// image row's file, from the journal of the volume the row was read from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/result_row.h"

namespace tessivar::cli {

class RowJournal {
 public:
  // Reads the journal of every volume the rows were read from, once each; a volume without one
  // adds nothing.
  explicit RowJournal(const std::vector<ResultRow>& rows);
  // The times ("2024-05-01T10:00:00.1234567Z") of the first and last event for the row's file,
  // where the journal has one for that record and sequence number.
  std::optional<std::pair<std::string, std::string>> Of(const ResultRow& row) const;

 private:
  struct Span {
    uint64_t first = UINT64_MAX, last = 0;
  };
  // By source and file reference (record and sequence number).
  std::map<std::pair<const void*, uint64_t>, Span> spans_;
};

}  // namespace tessivar::cli
