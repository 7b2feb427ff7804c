#pragma once
// Sorting of the result rows, as the result table does it: a sort type per column, one ascending
// flag shared by all columns, and column 3 sorting by column 7.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "results/result_list.h"

namespace tessivar {

enum class ColumnSortType : int { kNone = 0, kText = 1, kSize = 3, kDate = 4 };

// Compares "dd-mm-yyyy" texts by year, month, day; missing parts read as zero.
int CompareDateText(const std::string& first, const std::string& second, bool ascending);

// Safe to use from any thread; one sort at a time (the window's clicks and the end of a scan).
class ListSorter {
 public:
  // Sort types of the result table: text for 0, 2, 3, 4, 6, 7; size for 1; date for 5.
  ListSorter();

  void SetColumnSortType(int column, ColumnSortType type);
  ColumnSortType SortTypeOf(int column) const;

  // A header click: column 3 sorts by column 7; unsortable columns change nothing (not even the
  // direction). Flips the shared direction, then sorts. Returns the column sorted, or -1.
  int OnColumnClick(ResultList& list, int column);
  // Sorts by `column` in the given direction; false for an unsortable column.
  bool SortColumn(ResultList& list, int column, bool ascending);

  bool ascending() const;
  int sort_column() const;

 private:
  bool SortLocked(ResultList& list, int column, bool ascending);
  static constexpr int kMaxColumns = 50;
  mutable std::mutex mutex_;  // guards everything below
  std::array<ColumnSortType, kMaxColumns> types_{};
  int sort_column_ = 0;
  bool ascending_ = true;
};

}  // namespace tessivar
