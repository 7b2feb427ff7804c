// Pictures of the window for a person to look at, each on a screen of its own (see
// CMakeLists.txt): at its smallest size and grown (on a larger screen), both after a scan with a
// row selected.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include "gui/main_window.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

// Pixels near the sort arrow's blue in the header strip of `column` (the list's top rows).
int ArrowPixels(const wxImage& shot, CMorvandilDlg& window, int column) {
  CEnhancedListCtrl& list = window.result_list();
  wxRect area = list.GetRect();
  for (int c = 0; c < column; ++c) area.x += list.GetColumnWidth(c);
  area.width = list.GetColumnWidth(column);
  area.height = 20;
  int found = 0;
  for (int y = area.y; y < area.GetBottom(); ++y)
    for (int x = area.x; x < area.GetRight(); ++x)
      found += std::abs(shot.GetRed(x, y) - 0x24) + std::abs(shot.GetGreen(x, y) - 0x50) + std::abs(shot.GetBlue(x, y) - 0xa8) < 40;
  return found;
}

void ScanAndSelect(CMorvandilDlg& window) {
  window.location()->SetValue(DemoImage());
  window.OnBnClickedOk();
  ASSERT_TRUE(PumpUntil([&] { return !window.scan_in_progress(); }));
  window.result_list().SelectRow(2);
  Pump(100);
}

TEST(WindowScreen, SmallestSizeAfterAScan) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  ScanAndSelect(*window);
  wxImage shot = SaveScreenshot(window, "window_default");
  // The desktop's font as it is; the layout's width, and its height where the screen holds it
  // (only the list gives up height on a low screen).
  EXPECT_EQ(window->GetFont().GetPointSize(), wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  EXPECT_EQ(window->GetClientSize().x, window->smallest_client_size().x);
  EXPECT_LE(window->GetClientSize().y, window->smallest_client_size().y);
  EXPECT_GE(window->GetClientSize().y, window->GetMinClientSize().y);
  EXPECT_EQ(window->model().Count(), 6);
  // The rows are ordered by threat: the arrow shows on that column, and on no other.
  for (int column = 0; column < kVisibleColumns; ++column) {
    if (column == kColThreatInfo) EXPECT_GT(ArrowPixels(shot, *window, column), 8);
    else EXPECT_EQ(ArrowPixels(shot, *window, column), 0) << column;
  }

  window->Destroy();
  Pump(50);
}

// Sorted by the right-aligned Size, the arrow shows right of its title, and only there.
TEST(WindowScreen, SortedBySize) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  ScanAndSelect(*window);
  window->result_list().OnColumnClick(kColSize);
  wxImage shot = SaveScreenshot(window, "window_sorted_by_size");
  EXPECT_GT(ArrowPixels(shot, *window, kColSize), 8);
  EXPECT_EQ(ArrowPixels(shot, *window, kColThreatInfo), 0);
  window->Destroy();
  Pump(50);
}

TEST(WindowScreen, GrownAfterAScan) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->SetClientSize(window->smallest_client_size() + wxSize(380, 220));
  window->Move(0, 0);
  window->Show();
  ScanAndSelect(*window);
  SaveScreenshot(window, "window_grown");
  // The room went to the list: it reaches as near the right edge as it does at the smallest size.
  EXPECT_EQ(window->GetClientSize(), window->smallest_client_size() + wxSize(380, 220));
  EXPECT_GE(window->result_list().GetRect().GetRight(), window->GetClientSize().x - 30);
  window->Destroy();
  Pump(50);
}

// Maximised on a large screen: the status box, the list, the pane and its dump all take room.
TEST(WindowScreen, MaximisedAfterAScan) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  wxRect area = wxDisplay(0u).GetClientArea();
  window->SetSize(area);  // what maximising does, also where no window manager answers it
  window->Maximize();
  window->Show();
  ScanAndSelect(*window);
  wxImage shot = SaveScreenshot(window, "window_maximised");
  wxSize client = window->GetClientSize();
  // The banner is drawn on past its standard width: its waves make the columns there differ,
  // where a banner continued with its last column would repeat one.
  std::set<std::vector<unsigned char>> columns;
  for (int x = window->smallest_client_size().x; x < client.x; x += 7) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 40; ++y) pixels.insert(pixels.end(), {shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)});
    columns.insert(pixels);
  }
  EXPECT_GT(columns.size(), 20u);
  EXPECT_GE(window->result_list().GetRect().GetRight(), client.x - 30);
  EXPECT_GE(window->hex_list()->GetRect().GetHeight(), 2 * window->smallest_client_size().y / 10);
  EXPECT_GE(window->status_value(1050)->GetRect().GetRight(), client.x - 40);
  window->Destroy();
  Pump(50);
}

// A 1366x768 screen with a 32-pixel panel and a title bar: the window fits, shorter than its layout
// by part of the list, everything else whole.
TEST(WindowScreen, FitsA1366x768Screen) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  wxSize least = window->GetMinClientSize();
  EXPECT_LE(least.x, 1366);
  EXPECT_LE(least.y + 40 + 32, 768);
  window->SetClientSize(wxSize(least.x, 768 - 40 - 32));
  window->Move(0, 0);
  window->Show();
  ScanAndSelect(*window);
  SaveScreenshot(window, "window_1366x768");
  wxRect list = window->result_list().GetRect();
  EXPECT_GT(list.height, 100);
  EXPECT_LT(list.GetBottom(), window->hex_list()->GetRect().GetTop());
  EXPECT_LE(window->button(kIdClose)->GetRect().GetBottom(), window->GetClientSize().y);
  window->Destroy();
  Pump(50);
}

TEST(WindowScreen, Idle) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  SaveScreenshot(window, "window_idle");
  EXPECT_TRUE(window->start_button()->IsEnabled());
  EXPECT_TRUE(window->location()->IsEnabled());
  EXPECT_EQ(window->result_list().GetItemCount(), 0);
  window->Destroy();
  Pump(50);
}

// The whole root is a walk long enough to be seen under way; it is stopped once pictured.
TEST(WindowScreen, Scanning) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  window->location()->SetValue("/");
  window->OnBnClickedOk();
  SaveScreenshot(window, "window_scanning");
  EXPECT_TRUE(window->scan_in_progress());
  EXPECT_FALSE(window->location()->IsEnabled());
  window->OnBnClickedOk();  // Stop
  ASSERT_TRUE(PumpUntil([&] { return !window->scan_in_progress(); }, 60000));
  window->Destroy();
  Pump(50);
}

TEST(WindowScreen, AboutBox) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  Pump(200);
  bool pictured = false;
  bool closed_by_button = false;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(w, wxDialog);
      if (!dialog || dialog == window || !dialog->IsModal() || pictured) continue;
      pictured = true;
      look.Stop();
      SaveScreenshot(dialog, "about_box");
      // Its Close button ends it.
      auto* close = wxDynamicCast(dialog->FindWindow(wxID_CLOSE), wxButton);
      closed_by_button = close != nullptr;
      if (!close) dialog->EndModal(wxID_OK);
      else {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CLOSE);
        click.SetEventObject(close);
        close->ProcessWindowEvent(click);
      }
      return;
    }
  });
  look.Start(100);
  window->OnLinkNotify(kIdAboutLink);
  look.Stop();
  EXPECT_TRUE(pictured);
  EXPECT_TRUE(closed_by_button);
  window->Destroy();
  Pump(50);
}

}  // namespace
}  // namespace tessivar::gui::test
