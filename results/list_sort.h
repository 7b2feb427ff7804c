#pragma once
// Sorting, colours and re-indexing of the result rows, as the result table does them: a sort type
// per column, one ascending flag shared by all columns, and column 3 sorting by column 7.

#include <array>
#include <mutex>
#include <cstdint>
#include <string>

#include "results/result_list.h"

namespace tessivar {

enum class ColumnSortType : int { kNone = 0, kText = 1, kSize = 3, kDate = 4 };

// The number formed by the digits before the first blank; other characters are passed over.
int64_t ParseDigits(const std::string& text);
// Compares "dd-mm-yyyy" texts by year, month, day; missing parts read as zero.
int CompareDateText(const std::string& first, const std::string& second, bool ascending);

class ListSorter {
 public:
  // Sort types of the result table: text for 0, 2, 3, 4, 6, 7; size for 1; date for 5.
  ListSorter();

  void SetColumnSortType(int column, ColumnSortType type);
  ColumnSortType SortTypeOf(int column) const;

  // A header click: column 3 sorts by column 7; unsortable columns change nothing (not even the
  // direction). Flips the shared direction, then sorts. Returns the column sorted, or -1.
  int OnColumnClick(ResultList& list, int column);
  // Sorts by `column` in the given direction and re-indexes; false for an unsortable column.
  bool SortColumn(ResultList& list, int column, bool ascending);
  // Negative, zero or positive, as the current sort column and direction order the two rows.
  int CompareItems(const ResultRow& first, const ResultRow& second) const;

  bool ascending() const { return ascending_; }
  int sort_column() const { return sort_column_; }

 private:
  bool SortLocked(ResultList& list, int column, bool ascending);
  static constexpr int kMaxColumns = 50;
  std::mutex sorting_;  // one sort at a time: the window's clicks and the end of a scan
  std::array<ColumnSortType, kMaxColumns> types_{};
  int sort_column_ = 0;
  bool ascending_ = true;
};

// Every row's item data set to its position.
void ReIndexItems(ResultList& list);
// Writes both colour cells as decimal text, or empties both when either is -1.
void SetItemColor(ResultList& list, int row, int32_t text_color, int32_t back_color);
// Reads both colour cells; -1 for an empty cell.
void GetItemColor(const ResultList& list, int row, int32_t& text_color, int32_t& back_color);
// Removes a row; with `reindex`, the rows after it get their new positions.
bool DeleteItem(ResultList& list, int row, bool reindex);

}  // namespace tessivar
