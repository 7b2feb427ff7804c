// Sorting and colours of the result rows.

#include <gtest/gtest.h>

#include "results/list_sort.h"

namespace tessivar {
namespace {

std::unique_ptr<ResultList> RowsWith(int column, const std::vector<std::string>& cells) {
  auto list = std::make_unique<ResultList>();
  std::atomic<int32_t> total{0};
  for (const auto& c : cells) {
    ResultRow r;
    r.cells[column] = c;
    list->Append(std::move(r), total);
  }
  return list;
}

std::vector<std::string> Column(const ResultList& list, int column) {
  std::vector<std::string> out;
  for (const auto& r : list.Snapshot()) out.push_back(r.cells[column]);
  return out;
}

TEST(ListSort, ComparisonsByType) {
  struct Case {
    int column;
    std::vector<std::string> cells;
    std::vector<std::string> ascending;
  } cases[] = {
      {kColSize, {"5000000,000 B", "1,000 B", "999 B"}, {"999 B", "1,000 B", "5000000,000 B"}},
      {kColSize, {"4294967,297 B", "4294967,296 B", "12 B"}, {"12 B", "4294967,296 B", "4294967,297 B"}},
      {kColFileDate, {"01-01-2011", "31-12-2010", "", "15-06-1999"}, {"", "15-06-1999", "31-12-2010", "01-01-2011"}},
      {kColStreamName, {"beta", "Alpha", "alpha2", "ALPHA"}, {"Alpha", "ALPHA", "alpha2", "beta"}},
      {kColThreatLevel, {"Z-Normal", "A-Dangerous", "C-Need analysis", "B-Suspicious"},
       {"A-Dangerous", "B-Suspicious", "C-Need analysis", "Z-Normal"}},
  };
  for (const auto& c : cases) {
    auto owned = RowsWith(c.column, c.cells);
  ResultList& list = *owned;
    ListSorter sorter;
    ASSERT_TRUE(sorter.SortColumn(list, c.column, true));
    EXPECT_EQ(Column(list, c.column), c.ascending) << "column " << c.column;
    ASSERT_TRUE(sorter.SortColumn(list, c.column, false));
    std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
    if (c.column != kColStreamName) {
      EXPECT_EQ(Column(list, c.column), descending) << "column " << c.column;
    }
  }
  EXPECT_EQ(ParseDigits("1234,567 B"), 1234567);
  EXPECT_EQ(ParseDigits("12 34"), 12);
}

TEST(ListSort, HeaderClicksShareOneFlagAndColumnThreeSortsByLevel) {
  auto owned = RowsWith(kColThreatLevel, {"B-Suspicious", "Z-Normal", "A-Dangerous"});
  ResultList& list = *owned;
  ListSorter sorter;
  EXPECT_EQ(sorter.OnColumnClick(list, kColThreatInfo), kColThreatLevel);
  EXPECT_EQ(Column(list, kColThreatLevel), (std::vector<std::string>{"Z-Normal", "B-Suspicious", "A-Dangerous"}));
  sorter.OnColumnClick(list, kColThreatInfo);
  EXPECT_EQ(Column(list, kColThreatLevel), (std::vector<std::string>{"A-Dangerous", "B-Suspicious", "Z-Normal"}));
  // An unsortable column changes nothing, not even the direction.
  EXPECT_EQ(sorter.OnColumnClick(list, kColExtensions), -1);
  EXPECT_EQ(sorter.OnColumnClick(list, kColBackColor), -1);
  EXPECT_TRUE(sorter.ascending());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.Row(i).item_data, i);
}

TEST(ListSort, DeleteReIndexesAndNewRowsTakePart) {
  auto owned = RowsWith(kColStreamName, {"c", "a", "d", "b"});
  ResultList& list = *owned;
  ListSorter sorter;
  sorter.SortColumn(list, kColStreamName, true);
  ASSERT_TRUE(DeleteItem(list, 1, true));  // "b"
  std::atomic<int32_t> total{0};
  ResultRow late;
  late.cells[kColStreamName] = "0-late";
  list.Append(late, total);
  sorter.SortColumn(list, kColStreamName, true);
  EXPECT_EQ(Column(list, kColStreamName), (std::vector<std::string>{"0-late", "a", "c", "d"}));
  for (int i = 0; i < list.Size(); ++i) EXPECT_EQ(list.Row(i).item_data, i);
  EXPECT_FALSE(DeleteItem(list, 99, true));
}

TEST(ListSort, ItemColors) {
  auto owned = RowsWith(kColStreamName, {"x"});
  ResultList& list = *owned;
  int32_t text = 0, back = 0;
  GetItemColor(list, 0, text, back);
  EXPECT_EQ(text, -1);
  EXPECT_EQ(back, -1);
  SetItemColor(list, 0, 0, 5855487);
  GetItemColor(list, 0, text, back);
  EXPECT_EQ(text, 0);
  EXPECT_EQ(back, 5855487);
  EXPECT_EQ(list.Cell(0, kColBackColor), "5855487");
  SetItemColor(list, 0, -1, 5855487);
  EXPECT_EQ(list.Cell(0, kColBackColor), "");
  EXPECT_EQ(list.Cell(0, kColTextColor), "");
}

}  // namespace
}  // namespace tessivar
