// A few end-to-end checks through simulated keys and clicks, as a user would drive the window.

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "gui/main_window.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

class SimulatedInput : public testing::Test {
 protected:
  void SetUp() override {
    window_ = new CMorvandilDlg(prompts_);
    window_->Show();
    window_->Raise();
    Pump(300);
  }
  void TearDown() override {
    if (window_) window_->Destroy();
    Pump(50);
  }
  void ScanByEnter() {
    window_->location()->SetValue(DemoImage());
    window_->location()->SetFocus();
    Pump(100);
    input_.Char(WXK_RETURN);
  }
  void ClickAt(wxPoint screen, int button = wxMOUSE_BTN_LEFT) {
    input_.MouseMove(screen);
    Pump(50);
    input_.MouseClick(button);
    Pump(200);
  }

  ScriptedPrompts prompts_;
  wxWeakRef<CMorvandilDlg> window_;
  wxUIActionSimulator input_;
};

TEST_F(SimulatedInput, EnterStartsAScanOfTheImage) {
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !prompts_.messages.empty(); }, 20000));
  EXPECT_EQ(prompts_.messages[0].text, "Scanning is completed. Tessivar has discovered 6 hidden streams during the scan.");
  PumpUntil([&] { return !window_->scan_in_progress(); });
  EXPECT_EQ(window_->result_list().GetItemCount(), kDemoStreams);
}

TEST_F(SimulatedInput, HeaderClickSortsAndRowClickFillsThePane) {
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
  CEnhancedListCtrl& list = window_->result_list();
  // The header of "Size": half a column in, a few pixels below the list's top.
  wxPoint origin = list.GetScreenPosition();
  int x = list.GetColumnWidth(0) + list.GetColumnWidth(1) / 2;
  ClickAt(origin + wxPoint(x, 8));
  EXPECT_EQ(list.sort_arrow_column(), kColSize);
  EXPECT_FALSE(window_->model().SortAscending());

  wxRect row;
  ASSERT_TRUE(list.GetItemRect(1, row));
  ClickAt(list.ClientToScreen(row.GetPosition()) + wxPoint(40, row.height / 2));
  EXPECT_EQ(list.SelectedRow(), 1);
  EXPECT_TRUE(window_->hex_list()->IsShown());
  EXPECT_EQ(window_->detail_value(1037)->GetLabel(), wxString::FromUTF8(window_->model().Row(1).cells[kColStreamName]));
}

// The list has the focus after a scan with nothing selected: the first Down selects the first row,
// after the first scan and after a later one that followed a selection.
TEST_F(SimulatedInput, FirstDownAfterAScanSelectsTheFirstRow) {
  CEnhancedListCtrl& list = window_->result_list();
  for (int scan = 0; scan < 2; ++scan) {
    prompts_.messages.clear();
    ScanByEnter();
    ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
    Pump(100);
    list.SetFocus();  // as Tab would
    Pump(100);
    ASSERT_EQ(list.SelectedRow(), -1) << scan;
    input_.Char(WXK_DOWN);
    Pump(200);
    EXPECT_EQ(list.SelectedRow(), 0) << scan;
    input_.Char(WXK_DOWN);
    input_.Char(WXK_DOWN);
    Pump(200);
    EXPECT_EQ(list.SelectedRow(), 2) << scan;
    window_->location()->SetFocus();
  }
}

TEST_F(SimulatedInput, EscapeDuringTheScanIsRefused) {
  // Escape is pressed while the final box is still up: the scan counts as running until then.
  prompts_.while_shown = [&](const ShownMessage& m) {
    if (m.text.rfind("Scanning is completed.", 0) != 0) return;
    window_->start_button()->SetFocus();
    input_.Char(WXK_ESCAPE);
    Pump(200);
  };
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
  ASSERT_GE(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.messages[1].text, "Scanning is in progress...Please stop the scan to close the application");
  EXPECT_TRUE(window_->IsShown());
}

TEST_F(SimulatedInput, EscapeClosesTheWindowOnceTheScanIsOver) {
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
  Pump(200);
  input_.Char(WXK_ESCAPE);
  EXPECT_TRUE(PumpUntil([&] { return !window_; }, 3000)) << "Escape went nowhere after the scan";
}

TEST_F(SimulatedInput, ClickOnTheCaptionTogglesTheWholeComputerBox) {
  wxCheckBox* box = window_->complete_scan();
  ASSERT_FALSE(box->GetValue());
  // On the words, well right of the box itself.
  wxPoint caption = box->GetScreenPosition() + wxPoint(box->GetSize().x - 20, box->GetSize().y / 2);
  ClickAt(caption);
  EXPECT_TRUE(box->GetValue());
  EXPECT_FALSE(window_->location()->IsEnabled());
  ClickAt(caption);
  EXPECT_FALSE(box->GetValue());
  EXPECT_TRUE(window_->location()->IsEnabled());
}

TEST_F(SimulatedInput, RightClickOnARowOpensItsMenu) {
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
  CEnhancedListCtrl& list = window_->result_list();
  wxRect row;
  ASSERT_TRUE(list.GetItemRect(2, row));
  // While the menu is up: its picture, then its last entry ("Copy path") by the keyboard.
  bool menu_up = false;
  window_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    menu_up = true;
    e.Skip();
  });
  wxTimer answer;
  int ticks_up = 0;
  answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!menu_up || ++ticks_up < 3) return;  // open, and painted
    answer.Stop();
    wxRect area(window_->ClientToScreen(wxPoint(0, 0)), window_->GetClientSize());
    SaveScreenArea(area, "row_menu");
    input_.Char(WXK_UP);
    input_.Char(WXK_RETURN);
  });
  answer.Start(100);
  ClickAt(list.ClientToScreen(row.GetPosition()) + wxPoint(60, row.height / 2), wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return !answer.IsRunning(); }, 5000)) << "no menu";
  Pump(300);
  EXPECT_EQ(list.SelectedRow(), 2);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  EXPECT_EQ(text.GetText().utf8_string(), window_->model().Row(2).cells[kColStreamPath]);
}

TEST_F(SimulatedInput, BrowseOffersAFolderOrAnImage) {
  // The menu under Browse: its second entry, by the keyboard, opens the image picker.
  bool menu_up = false;
  window_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    menu_up = true;
    e.Skip();
  });
  wxTimer answer;
  answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!menu_up) return;
    answer.Stop();
    input_.Char(WXK_DOWN);
    input_.Char(WXK_DOWN);
    input_.Char(WXK_RETURN);
  });
  answer.Start(100);
  prompts_.file_answers.push_back(wxString("/dev/sdz1"));
  wxWindow* browse = window_->button(kIdBrowse);
  ClickAt(browse->GetScreenPosition() + browse->GetSize() / 2);
  ASSERT_TRUE(PumpUntil([&] { return !answer.IsRunning(); }, 5000)) << "no menu";
  Pump(300);
  ASSERT_EQ(prompts_.file_requests.size(), 1u);
  EXPECT_EQ(prompts_.file_requests[0].name, "Select an NTFS image file or device to scan.");
  EXPECT_TRUE(prompts_.picker_titles.empty());
  EXPECT_EQ(window_->location()->GetValue(), "/dev/sdz1");
}

TEST_F(SimulatedInput, MenuKeyOpensTheSelectedRowsMenu) {
  ScanByEnter();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress() && !prompts_.messages.empty(); }));
  window_->result_list().SelectRow(1);
  window_->result_list().SetFocus();
  Pump(100);
  bool menu_up = false;
  window_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    menu_up = true;
    e.Skip();
  });
  wxTimer answer;
  answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!menu_up) return;
    answer.Stop();
    input_.Char(WXK_ESCAPE);  // closes the menu, not the window
  });
  answer.Start(100);
  input_.Char(WXK_MENU);
  EXPECT_TRUE(PumpUntil([&] { return !answer.IsRunning(); }, 3000)) << "no menu";
  answer.Stop();
  Pump(200);
  EXPECT_TRUE(window_);
}

}  // namespace
}  // namespace tessivar::gui::test
