#include "results/list_sort.h"

#include <cstdlib>

namespace tessivar {

namespace {

// Cells longer than this are compared by their start only, as the table's buffers hold no more.
constexpr size_t kCompareLimit = 4999;

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min({a.size(), b.size(), kCompareLimit});
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  size_t la = std::min(a.size(), kCompareLimit), lb = std::min(b.size(), kCompareLimit);
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

int DatePart(const std::string& text, size_t at, size_t length) {
  if (at >= text.size()) return 0;
  return std::atoi(text.substr(at, length).c_str());
}

}  // namespace

int64_t ParseDigits(const std::string& text) {
  int64_t value = 0;
  for (char c : text) {
    if (c == ' ') break;
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

int CompareDateText(const std::string& first, const std::string& second, bool ascending) {
  int parts_a[3] = {DatePart(first, 6, std::string::npos), DatePart(first, 3, 2), DatePart(first, 0, 2)};
  int parts_b[3] = {DatePart(second, 6, std::string::npos), DatePart(second, 3, 2), DatePart(second, 0, 2)};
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
  if (column >= 0 && column < kMaxColumns) types_[column] = type;
}

ColumnSortType ListSorter::SortTypeOf(int column) const {
  return column >= 0 && column < kMaxColumns ? types_[column] : ColumnSortType::kNone;
}

int ListSorter::CompareItems(const ResultRow& first, const ResultRow& second) const {
  if (sort_column_ < 0 || sort_column_ >= kColumnCount) return 0;
  const std::string& a = first.cells[sort_column_];
  const std::string& b = second.cells[sort_column_];
  switch (SortTypeOf(sort_column_)) {
    case ColumnSortType::kText: return ascending_ ? CompareNoCase(a, b) : CompareNoCase(b, a);
    case ColumnSortType::kSize: {
      int64_t x = ParseDigits(a), y = ParseDigits(b);
      if (x == y) return 0;
      return (x < y) == ascending_ ? -1 : 1;
    }
    case ColumnSortType::kDate: return CompareDateText(a, b, ascending_);
    case ColumnSortType::kNone: break;
  }
  return 0;
}

bool ListSorter::SortColumn(ResultList& list, int column, bool ascending) {
  std::lock_guard lock(sorting_);
  return SortLocked(list, column, ascending);
}

bool ListSorter::SortLocked(ResultList& list, int column, bool ascending) {
  sort_column_ = column;
  ascending_ = ascending;
  if (SortTypeOf(column) == ColumnSortType::kNone) return false;
  list.Sort([this](const ResultRow& a, const ResultRow& b) { return CompareItems(a, b) < 0; });
  ReIndexItems(list);
  return true;
}

int ListSorter::OnColumnClick(ResultList& list, int column) {
  if (column == kColThreatInfo) column = kColThreatLevel;
  if (SortTypeOf(column) == ColumnSortType::kNone) return -1;
  std::lock_guard lock(sorting_);
  ReIndexItems(list);
  SortLocked(list, column, !ascending_);
  return column;
}

void ReIndexItems(ResultList& list) {
  list.Edit([](std::vector<ResultRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i].item_data = static_cast<int64_t>(i);
  });
}

void SetItemColor(ResultList& list, int row, int32_t text_color, int32_t back_color) {
  bool none = text_color == -1 || back_color == -1;
  list.SetCell(row, kColTextColor, none ? std::string() : std::to_string(text_color));
  list.SetCell(row, kColBackColor, none ? std::string() : std::to_string(back_color));
}

void GetItemColor(const ResultList& list, int row, int32_t& text_color, int32_t& back_color) {
  auto read = [&](int column) {
    std::string cell = list.Cell(row, column);
    return cell.empty() ? -1 : static_cast<int32_t>(std::strtol(cell.c_str(), nullptr, 10));
  };
  text_color = read(kColTextColor);
  back_color = read(kColBackColor);
}

bool DeleteItem(ResultList& list, int row, bool reindex) {
  bool removed = list.Erase(row);
  if (removed && reindex) ReIndexItems(list);
  return removed;
}

}  // namespace tessivar
