// The window's state kept between sessions: what comes back, and what a damaged file gives.

#include <gtest/gtest.h>

#include "settings/window_state.h"
#include "support/test_support.h"

namespace tessivar {
namespace {

using test::TempDir;
using test::WriteFile;

// Passes WindowState through real files in temporary directories. One test loads from an empty
// directory to see the defaults, then saves a state and reads it back field by field. The other
// writes the file by hand and expects unusable values to leave the geometry unset or the width
// list empty, with loading still returning a state.
TEST(WindowState, ComesBackAsItWasKept) {
  TempDir temp;
  EXPECT_FALSE(LoadWindowState(temp.path()).has_geometry);
  EXPECT_EQ(LoadWindowState(temp.path()).sort_column, -1);
  WindowState kept;
  kept.has_geometry = true;
  // The negative left edge, like the negative path_column_extra below, must survive: a minus sign
  // is not damage in these fields, though it is in a column width.
  kept.left = -20, kept.top = 40, kept.width = 1400, kept.height = 900;
  kept.maximized = true;
  kept.column_widths = {150, 80, 130, 200, 80, 90};
  kept.path_column_extra = -30;
  kept.sort_column = 1;
  kept.sort_ascending = false;
  // Nothing has made this directory yet, so saving has to create it. The checks below mean nothing
  // if that fails, hence ASSERT.
  ASSERT_TRUE(SaveWindowState(temp.path() + "/made", kept));
  WindowState back = LoadWindowState(temp.path() + "/made");
  EXPECT_TRUE(back.has_geometry);
  EXPECT_EQ(back.left, -20);
  EXPECT_EQ(back.top, 40);
  EXPECT_EQ(back.width, 1400);
  EXPECT_EQ(back.height, 900);
  EXPECT_TRUE(back.maximized);
  EXPECT_EQ(back.column_widths, kept.column_widths);
  EXPECT_EQ(back.path_column_extra, -30);
  EXPECT_EQ(back.sort_column, 1);
  EXPECT_FALSE(back.sort_ascending);
}

TEST(WindowState, DamagedEntriesFallBackToTheDefaults) {
  struct Case {
    const char* lines;
    bool geometry;
    size_t widths;
  } cases[] = {
      {"Left=1\nTop=2\nWidth=800\nHeight=600\nColumnWidths=10,20,30\n", true, 3},
      {"Left=1\nTop=2\nWidth=0\nHeight=600\n", false, 0},                  // no size
      {"Width=800\nHeight=600\n", false, 0},                               // no place
      {"ColumnWidths=10,x,30\n", false, 0},                                // one bad width spoils all
      {"ColumnWidths=10,-5\n", false, 0},
      {"ColumnWidths=10,99999\n", false, 0},
      {"Left=99999999999\nTop=2\nWidth=800\nHeight=600\n", false, 0},  // past any screen
      {"Left=1\nTop=2\nWidth=2147483647\nHeight=600\n", false, 0},
  };
  for (const Case& c : cases) {
    // A new directory for each row keeps one row's file from reaching the next.
    TempDir temp;
    WriteFile(temp.path() + "/" + kWindowStateFileName, std::string("[Window]\n") + c.lines);
    WindowState state = LoadWindowState(temp.path());
    EXPECT_EQ(state.has_geometry, c.geometry) << c.lines;
    EXPECT_EQ(state.column_widths.size(), c.widths) << c.lines;
  }
}

}  // namespace
}  // namespace tessivar
