#include "results/list_sort.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace tessivar {

namespace {

// Cells longer than this are compared by their start only, as the table's buffers hold no more.
constexpr size_t kCompareLimit = 4999;

// The text as it takes part in a sort: its start only, ASCII letters in lower case. Two such keys
// compare byte by byte, unsigned, the shorter first where one starts the other.
std::string FoldedText(std::string text) {
  if (text.size() > kCompareLimit) text.resize(kCompareLimit);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int DatePart(const std::string& text, size_t at, size_t length) {
  if (at >= text.size()) return 0;
  return std::atoi(text.substr(at, length).c_str());
}

// Year, month, day of a "dd-mm-yyyy" text; missing parts read as zero.
std::array<int, 3> DateKey(const std::string& text) {
  return {DatePart(text, 6, std::string::npos), DatePart(text, 3, 2), DatePart(text, 0, 2)};
}

}  // namespace

int CompareDateText(const std::string& first, const std::string& second, bool ascending) {
  std::array<int, 3> parts_a = DateKey(first), parts_b = DateKey(second);
  for (int i = 0; i < 3; ++i) {
    if (parts_a[i] != parts_b[i]) return ascending ? parts_a[i] - parts_b[i] : parts_b[i] - parts_a[i];
  }
  return 0;
}

ListSorter::ListSorter() {
  for (int c : {kColStreamName, kColContentType, kColThreatInfo, kColBaseType, kColStreamPath, kColThreatLevel})
    types_[c] = ColumnSortType::kText;
  types_[kColSize] = ColumnSortType::kSize;
  types_[kColFileDate] = ColumnSortType::kDate;
}

void ListSorter::SetColumnSortType(int column, ColumnSortType type) {
  std::lock_guard lock(mutex_);
  if (column >= 0 && column < kMaxColumns) types_[column] = type;
}

ColumnSortType ListSorter::SortTypeOf(int column) const {
  std::lock_guard lock(mutex_);
  return column >= 0 && column < kMaxColumns ? types_[column] : ColumnSortType::kNone;
}

bool ListSorter::ascending() const {
  std::lock_guard lock(mutex_);
  return ascending_;
}

int ListSorter::sort_column() const {
  std::lock_guard lock(mutex_);
  return sort_column_;
}

bool ListSorter::SortColumn(ResultList& list, int column, bool ascending) {
  std::lock_guard lock(mutex_);
  return SortLocked(list, column, ascending);
}

bool ListSorter::SortLocked(ResultList& list, int column, bool ascending) {
  sort_column_ = column;
  ascending_ = ascending;
  if (column < 0 || column >= kMaxColumns || types_[column] == ColumnSortType::kNone) return false;
  const ColumnSortType type = types_[column];
  // One key per row, made once: a comparison that made both cells' texts at every step took
  // half a second for 100,000 rows by date or by path.
  list.Reorder([&](const std::vector<ResultRow>& rows) {
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto stable_by = [&](const auto& keys) {
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ascending ? keys[a] < keys[b] : keys[b] < keys[a]; });
    };
    switch (type) {
      case ColumnSortType::kText: {
        std::vector<std::string> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = FoldedText(CellText(rows[i], column));
        stable_by(keys);
        break;
      }
      case ColumnSortType::kSize: {
        // An unknown size has an empty cell, which sorts as 0.
        std::vector<int64_t> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = rows[i].size.value_or(0);
        stable_by(keys);
        break;
      }
      case ColumnSortType::kDate: {
        std::vector<std::array<int, 3>> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = DateKey(CellText(rows[i], column));
        stable_by(keys);
        break;
      }
      case ColumnSortType::kNone: break;
    }
    return order;
  });
  return true;
}

int ListSorter::OnColumnClick(ResultList& list, int column) {
  if (column == kColThreatInfo) column = kColThreatLevel;
  std::lock_guard lock(mutex_);
  if (column < 0 || column >= kMaxColumns || types_[column] == ColumnSortType::kNone) return -1;
  SortLocked(list, column, !ascending_);
  return column;
}

}  // namespace tessivar
