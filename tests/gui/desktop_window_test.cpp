// The window as a desktop program: the update server from the options file, a refusal that goes
// with the scan, greyed disabled buttons, the whole-computer box, growing, the state kept for the
// next session, Browse's image picker, failures with the system's reason, the row menu, the
// shortcuts and the product's address.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <wx/clipbrd.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "gui/main_window.h"
#include "gui_test_support.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/window_state.h"
#include "support/local_http_server.h"

namespace tessivar::gui::test {
namespace {

namespace fs = std::filesystem;

// Every test drives a real window by calling its handlers or sending it events, while prompts_
// answers in place of the message boxes and file pickers. Nothing runs between those calls on its
// own, so whatever the window does by timer, posted event or background work is seen only after
// Pump or PumpUntil has turned the event loop.
class DesktopWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both files go before and after each test: a size, sort order or server address left by one
    // test would otherwise be the starting point of the next. Removing a file that isn't there is
    // no error.
    fs::remove(fs::path(SettingsFolder()) / kWindowStateFileName);
    fs::remove(fs::path(SettingsFolder()) / kGeneralOptionsFileName);
  }
  void TearDown() override {
    // A test may have closed the window itself, and then the weak reference is already null.
    // Destroy() only schedules the deletion, so the loop has to turn before the files are removed;
    // anything written while the window goes away is then removed too.
    if (window_) window_->Destroy();
    Pump(50);
    fs::remove(fs::path(SettingsFolder()) / kWindowStateFileName);
    fs::remove(fs::path(SettingsFolder()) / kGeneralOptionsFileName);
  }
  CMorvandilDlg* Open() {
    window_ = new CMorvandilDlg(prompts_);
    window_->Show();
    Pump(100);
    return window_.get();
  }
  // Starts a scan as the Start button does and returns when it has ended. The ASSERTs leave only
  // this helper, not the calling test, which goes on after a failure here.
  void Scan(const std::string& location) {
    window_->location()->SetValue(location);
    window_->OnBnClickedOk();
    ASSERT_TRUE(window_->scan_in_progress());
    ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  }
  // Gives the first row with this stream name, or -1. Callers must check for -1 before they select
  // the row.
  int RowNamed(const std::string& name) {
    for (int i = 0; i < window_->model().Count(); ++i) {
      if (window_->model().Row(i).cells[kColStreamName] == name) return i;
    }
    return -1;
  }
  // Where `w` sits relative to the client area's right and bottom edges.
  wxSize FromFarEdges(wxWindow* w) {
    // wxRect::GetRight() is the last pixel inside, x + width - 1. In a client area 800 wide, a
    // control at x 700 with width 90 has its right edge at 789 and a gap of 11. The extra pixel
    // doesn't matter, because gaps are only compared with each other.
    wxSize client = window_->GetClientSize();
    wxRect r = w->GetRect();
    return {client.x - r.GetRight(), client.y - r.GetBottom()};
  }

  ScriptedPrompts prompts_;
  // Becomes null when wx deletes the window, which is how the tests see that it is really gone.
  wxWeakRef<CMorvandilDlg> window_;
};

TEST_F(DesktopWindowTest, UpdateCheckAsksTheServerTheOptionsFileNames) {
  LocalHttpServer server(LocalHttpServer::Reply(
      "200 OK", "<products><product><name>Tessivar</name><version>9.9</version></product></products>"));
  GeneralOptions options = DefaultGeneralOptions();
  // The address has to be in the file before Open(), since the window reads it from there for its
  // own check.
  options.UpdateServerUrl = server.url();
  ASSERT_TRUE(SaveGeneralOptions(SettingsFolder(), options));
  // The key the record writes is the key the window's check reads.
  CIniReader ini;
  ini.setFileName(SettingsFilePath(SettingsFolder(), kGeneralOptionsFileName));
  std::string stored;
  ASSERT_TRUE(ini.readValue(kGeneralOptionsSection, "UpdateServerUrl", stored));
  EXPECT_EQ(stored, server.url());

  Open();
  // The label stays empty until the server's answer has come in, so the wait is for the text and
  // not for a fixed time.
  ASSERT_TRUE(PumpUntil([&] { return !window_->new_version_link()->GetLabel().empty(); }, 10000));
  EXPECT_EQ(window_->new_version_link()->GetLabel(), "New Version 9.9 is Available, Download Now");
  EXPECT_TRUE(window_->new_version_link()->IsShown());
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // request line.
  EXPECT_EQ(server.request().rfind("GET /product_versions.xml ", 0), 0u) << server.request();
}

TEST_F(DesktopWindowTest, RefusalToCloseGoesWhenTheScanEnds) {
  Open();
  bool refusal_closed_first = false;
  // The calls nest. Close() shows the refusal, this hook turns the loop inside it, the scan ends
  // there, the window calls CloseMessage() and then shows its "completed" message, which enters
  // the hook a second time. Only when both have returned does Close() return.
  prompts_.while_shown = [&](const ShownMessage& m) {
    if (m.text.rfind("Scanning is in progress", 0) == 0) {
      // Left open: the scan ends meanwhile, and the window must close this box itself.
      PumpUntil([&] { return !prompts_.closed_by_window.empty() && !window_->scan_in_progress(); });
    } else if (m.text.rfind("Scanning is completed", 0) == 0) {
      // One entry at this moment means the refusal was closed before the second box opened. A
      // later CloseMessage() would have recorded the "completed" box instead, as that is then the
      // innermost one.
      refusal_closed_first = prompts_.closed_by_window.size() == 1;
    }
  };
  window_->location()->SetValue(DemoImage());
  window_->OnBnClickedOk();
  // Nothing is pumped between the start and this call, so the window still counts the scan as
  // running and refuses.
  EXPECT_FALSE(window_->Close());
  ASSERT_EQ(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.messages[0].text, "Scanning is in progress...Please stop the scan to close the application");
  EXPECT_TRUE(refusal_closed_first);
  ASSERT_EQ(prompts_.closed_by_window.size(), 1u);
  EXPECT_EQ(prompts_.closed_by_window[0], prompts_.messages[0].text);
  EXPECT_FALSE(window_->scan_in_progress());
}

TEST_F(DesktopWindowTest, DisabledButtonsShowGreyTextAndNoHover) {
  Open();
  CxShadeButton* exporter = window_->button(kIdExport);
  ASSERT_FALSE(exporter->IsEnabled());
  wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  // With a theme whose grey text is black, the checks below couldn't tell a disabled button from
  // an enabled one.
  ASSERT_NE(grey, *wxBLACK);
  // Sends the enter and leave events straight to the button, so the result doesn't depend on where
  // the real pointer is.
  auto hover = [](wxWindow* w, wxEventType type) {
    wxMouseEvent event(type);
    event.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(event);
  };
  EXPECT_EQ(exporter->GetForegroundColour(), grey);
  hover(exporter, wxEVT_ENTER_WINDOW);
  EXPECT_EQ(exporter->GetForegroundColour(), grey);  // no red on a disabled button
  // No second enter event comes with Enable(). The button must have remembered the one it got
  // while disabled, and turn red from that.
  exporter->Enable();
  EXPECT_EQ(exporter->GetForegroundColour(), wxColour(0xFF, 0, 0));  // the pointer is still on it
  hover(exporter, wxEVT_LEAVE_WINDOW);
  EXPECT_EQ(exporter->GetForegroundColour(), *wxBLACK);
  exporter->Disable();
  EXPECT_EQ(exporter->GetForegroundColour(), grey);
}

TEST_F(DesktopWindowTest, WholeComputerBoxIsWholeAndCarriesItsCaption) {
  Open();
  wxCheckBox* box = window_->complete_scan();
  EXPECT_EQ(box->GetLabel(), "Perform complete computer scan");
  // The best size is what wx needs for the box with its caption; in anything smaller the text
  // would be cut off.
  EXPECT_GE(box->GetSize().y, box->GetBestSize().y);
  EXPECT_GE(box->GetSize().x, box->GetBestSize().x);
}

TEST_F(DesktopWindowTest, GrowingGivesTheRoomToTheList) {
  Open();
  wxSize smallest = window_->smallest_client_size();
  // At the layout's size, or shorter where the screen is lower than the layout at the desktop's font.
  EXPECT_EQ(window_->GetClientSize().x, smallest.x);
  EXPECT_LE(window_->GetClientSize().y, smallest.y);
  EXPECT_GE(window_->GetClientSize().y, window_->GetMinClientSize().y);
  // Narrower than the layout, never; shorter, by part of the list only (a low screen).
  window_->SetClientSize(smallest - wxSize(200, 400));
  Pump(50);
  EXPECT_GE(window_->GetClientSize().x, smallest.x);
  EXPECT_GE(window_->GetClientSize().y, window_->GetMinClientSize().y);
  EXPECT_LT(window_->GetMinClientSize().y, smallest.y);
  window_->SetClientSize(smallest);
  Pump(50);

  CEnhancedListCtrl& list = window_->result_list();
  wxSize list_before = list.GetSize();
  int path_before = list.GetColumnWidth(6);
  wxPoint start_before = window_->start_button()->GetPosition();
  wxSize close_gap = FromFarEdges(window_->button(kIdClose));
  wxSize view_gap = FromFarEdges(window_->button(kIdView));
  wxSize status_gap = FromFarEdges(window_->status_value(1050));
  wxPoint view_before = window_->button(kIdView)->GetPosition();
  wxPoint hex_before = window_->hex_list()->GetPosition();
  wxSize status_size_before = window_->status_value(1050)->GetSize();
  wxSize hex_size_before = window_->hex_list()->GetSize();

  window_->SetClientSize(smallest + wxSize(300, 200));
  Pump(100);
  EXPECT_EQ(list.GetSize(), list_before + wxSize(300, 200));
  EXPECT_EQ(list.GetColumnWidth(6), path_before + 300);
  EXPECT_EQ(window_->start_button()->GetPosition(), start_before);
  EXPECT_EQ(FromFarEdges(window_->button(kIdClose)), close_gap);       // bottom right
  EXPECT_EQ(FromFarEdges(window_->button(kIdView)).y, view_gap.y);     // bottom left
  EXPECT_EQ(window_->button(kIdView)->GetPosition().x, view_before.x);
  EXPECT_EQ(FromFarEdges(window_->status_value(1050)).x, status_gap.x);  // top right
  // The status values widen rather than leave a gap at their left.
  EXPECT_EQ(window_->status_value(1050)->GetSize(), status_size_before + wxSize(300, 0));

  // The pane takes its place under the grown list with a share of the height (70 of 200) and the
  // added width for its dump, and the list ends above it as at the smallest size.
  Scan(DemoImage());
  list.SelectRow(0);
  Pump(50);
  EXPECT_TRUE(window_->hex_list()->IsShown());
  EXPECT_EQ(window_->hex_list()->GetPosition(), hex_before + wxPoint(0, 130));
  EXPECT_EQ(window_->hex_list()->GetSize().x, hex_size_before.x + 300);
  EXPECT_GE(window_->hex_list()->GetSize().y, hex_size_before.y + 70 - 30);  // less the notes' lines
  EXPECT_LT(list.GetRect().GetBottom(), window_->hex_list()->GetPosition().y);
}

TEST_F(DesktopWindowTest, SizePlaceColumnsAndSortAreKeptForTheNextSession) {
  Open();
  wxSize smallest = window_->smallest_client_size();
  window_->SetClientSize(smallest + wxSize(120, 80));
  Pump(50);
  window_->result_list().SetColumnWidth(0, 201);
  window_->result_list().OnColumnClick(kColSize);  // descending: the flag flips from its start
  ASSERT_FALSE(window_->model().SortAscending());
  ASSERT_TRUE(window_->Close());
  Pump(100);
  ASSERT_FALSE(window_);

  WindowState kept = LoadWindowState(SettingsFolder());
  EXPECT_TRUE(kept.has_geometry);
  EXPECT_EQ(kept.width, smallest.x + 120);
  EXPECT_EQ(kept.sort_column, kColSize);
  EXPECT_FALSE(kept.sort_ascending);

  Open();
  EXPECT_EQ(window_->GetClientSize(), smallest + wxSize(120, 80));
  EXPECT_EQ(window_->result_list().GetColumnWidth(0), 201);
  EXPECT_EQ(window_->result_list().sort_arrow_column(), kColSize);
  EXPECT_FALSE(window_->result_list().sort_arrow_ascending());
  // A scan's rows come in the order chosen, not by level.
  Scan(DemoImage());
  for (int i = 1; i < window_->model().Count(); ++i) {
    EXPECT_GE(window_->model().Row(i - 1).size, window_->model().Row(i).size) << i;
  }
}

TEST_F(DesktopWindowTest, SelectedRowStaysInSightWhenThePaneOpens) {
  Open();
  Scan(ManyStreamsImage());
  CEnhancedListCtrl& list = window_->result_list();
  ASSERT_EQ(list.GetItemCount(), kManyStreams);
  ASSERT_FALSE(window_->hex_list()->IsShown());
  // The last row in sight while the list is long; the pane then takes half its height.
  int row = list.GetTopItem() + list.GetCountPerPage() - 1;
  // The list must hold more than one page, or this row wouldn't exist. With top row 0 and 20 rows
  // to a page, it is row 19.
  ASSERT_LT(row, kManyStreams);
  // The pane shortens the list from below, so this row would be hidden unless the list scrolls to
  // it.
  list.SelectRow(row);
  Pump(100);
  ASSERT_TRUE(window_->hex_list()->IsShown());
  wxRect rect;
  ASSERT_TRUE(list.GetItemRect(row, rect));
  // The rectangle is relative to the list's visible area: a negative top would mean scrolled out
  // above, a bottom beyond the height hidden below.
  EXPECT_GE(rect.GetTop(), 0);
  EXPECT_LE(rect.GetBottom(), list.GetClientSize().y);
}

TEST_F(DesktopWindowTest, BrowseTakesAnImageFileOrDevice) {
  Open();
  // Answers are used from the front: first a device path, then an empty one, which stands for
  // Cancel.
  prompts_.file_answers = {wxString("/dev/sdb1"), std::nullopt};
  window_->OnBrowseImage();
  EXPECT_EQ(window_->location()->GetValue(), "/dev/sdb1");
  window_->OnBrowseImage();  // cancelled: stays
  EXPECT_EQ(window_->location()->GetValue(), "/dev/sdb1");
  ASSERT_EQ(prompts_.file_requests.size(), 2u);
  // An open picker proposes no file name, so ScriptedPrompts keeps its title in the name field.
  EXPECT_EQ(prompts_.file_requests[0].name, "Select an NTFS image file or device to scan.");
  // Images first; any file (a device) as the second choice.
  EXPECT_EQ(prompts_.file_requests[0].filter.rfind("Disk images and containers", 0), 0u);
  // The semicolon separates patterns and is part of the search on purpose: "*.vhd" alone would
  // also be found inside "*.vhdx".
  for (const char* pattern : {"*.img;", "*.001;", "*.E01;", "*.vmdk;", "*.vhd;", "*.vhdx"})
    EXPECT_NE(prompts_.file_requests[0].filter.find(pattern), std::string::npos) << pattern;
  EXPECT_NE(prompts_.file_requests[0].filter.find("|All files (*)|*"), std::string::npos);
}

TEST_F(DesktopWindowTest, FailedDeleteSaysTheSystemsReason) {
  std::string mount = DemoImage() + ".ro";
  // The image is mounted read-only with its streams reachable as file:stream, so a scan can list
  // them but the system refuses to delete one.
  ASSERT_EQ(std::system(("mkdir -p '" + mount + "' && ntfs-3g -o ro,streams_interface=windows '" + DemoImage() + "' '" +
                         mount + "'").c_str()), 0);
  // Unmounts when the test body ends, also when an ASSERT returns early. It is declared after the
  // mount has succeeded, so it never unmounts something that wasn't mounted.
  struct Unmount {
    std::string at;
    ~Unmount() { EXPECT_EQ(std::system(("umount '" + at + "'").c_str()), 0); }
  } unmount{mount};
  Open();
  Scan(mount);
  int row = RowNamed("run.bat");
  ASSERT_GE(row, 0);
  window_->result_list().SelectRow(row);
  Pump(50);
  // The scan leaves messages of its own; cleared here, the one counted below is from the delete.
  prompts_.messages.clear();
  window_->OnBnClickedButtonDelete();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, "Failed to delete the selected stream file/folder. (Read-only file system)");
  EXPECT_EQ(prompts_.messages[0].icon, MessageIcon::kError);
}

TEST_F(DesktopWindowTest, RowMenuOffersWhatTheButtonsDoAndCopiesThePath) {
  Open();
  Scan(DemoImage());
  int row = RowNamed("svchost.exe");
  ASSERT_GE(row, 0);
  window_->result_list().SelectRow(row);
  Pump(50);
  // The caller owns the menu. Its entries are enabled for the selection at the time it is made, so
  // a changed selection needs a new menu.
  std::unique_ptr<wxMenu> menu = window_->MakeRowMenu();
  std::vector<std::string> labels;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText().utf8_string());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"View", "Save...", "Delete", "Check online", "Copy path"}));
  for (int id : {kIdView, kIdSave, kIdDelete, kIdCheckOnline, kIdCopyPath}) EXPECT_TRUE(menu->IsEnabled(id)) << id;

  // Choosing an entry does what its button does: Save asks for the target.
  wxCommandEvent save(wxEVT_MENU, kIdSave);
  // The command goes to the window without popping up the menu, which would wait for a click.
  // ProcessEvent returns after the handler has run, so the request can be checked at once. With no
  // scripted answer the save counts as cancelled.
  window_->GetEventHandler()->ProcessEvent(save);
  ASSERT_EQ(prompts_.file_requests.size(), 1u);
  EXPECT_EQ(prompts_.file_requests[0].name, "svchost.exe");

  wxCommandEvent copy(wxEVT_MENU, kIdCopyPath);
  window_->GetEventHandler()->ProcessEvent(copy);
  // The clipboard has to be open for reading, and closed again so that others can use it.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  EXPECT_EQ(text.GetText().utf8_string(), window_->model().Row(row).cells[kColStreamPath]);

  // Nothing selected: nothing to act on.
  window_->result_list().SetItemState(row, 0, wxLIST_STATE_SELECTED);
  Pump(20);
  menu = window_->MakeRowMenu();
  for (int id : {kIdView, kIdSave, kIdDelete, kIdCheckOnline, kIdCopyPath}) EXPECT_FALSE(menu->IsEnabled(id)) << id;
}

TEST_F(DesktopWindowTest, ShortcutKeys) {
  Open();
  Scan(DemoImage());
  int row = RowNamed("svchost.exe");
  ASSERT_GE(row, 0);
  window_->result_list().SelectRow(row);
  Pump(50);
  // Delete in the location field edits the text; in the list it deletes the stream, asking
  // first as the button does for a stream inside an image (no answer: No).
  window_->location()->SetFocus();
  Pump(20);
  // False means the key was not taken, so it stays with the text field.
  EXPECT_FALSE(window_->OnShortcutKey(WXK_DELETE, wxMOD_NONE));
  EXPECT_TRUE(prompts_.questions.empty());
  window_->result_list().SetFocus();
  Pump(20);
  // The key counts as handled even though the answer is No and the row count stays the same.
  EXPECT_TRUE(window_->OnShortcutKey(WXK_DELETE, wxMOD_NONE));
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(window_->model().Count(), kDemoStreams);

  EXPECT_TRUE(window_->OnShortcutKey('S', wxMOD_CONTROL));
  EXPECT_TRUE(window_->OnShortcutKey('E', wxMOD_CONTROL));
  // Both shortcuts open a save picker, and the requests are recorded in the order of the keys: the
  // stream first, then the report.
  ASSERT_EQ(prompts_.file_requests.size(), 2u);
  EXPECT_EQ(prompts_.file_requests[0].name, "svchost.exe");
  EXPECT_EQ(prompts_.file_requests[1].name, kDefaultReportFileName);

  EXPECT_TRUE(window_->OnShortcutKey('W', wxMOD_CONTROL));
  Pump(50);
  EXPECT_FALSE(window_);
}

TEST_F(DesktopWindowTest, MainWindowTooltipsAreOffWhileADialogIsUp) {
  Open();
  wxString tip = window_->start_button()->GetToolTipText();
  ASSERT_FALSE(tip.empty());
  bool off_inside = false;
  wxTimer look;
  // The About box blocks the call that opens it, so the check has to come from a timer that fires
  // inside the dialog's own loop.
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(w, wxDialog);
      // The main window is left out, so that only the dialog opened over it is looked at and
      // ended.
      if (dialog && dialog != window_ && dialog->IsModal()) {
        off_inside = window_->start_button()->GetToolTip() == nullptr && window_->button(kIdView)->GetToolTip() == nullptr;
        dialog->EndModal(wxID_CANCEL);
        return;
      }
    }
  });
  // Repeats every 50 ms, as an early tick may come before the dialog is modal. EndModal then lets
  // OnLinkNotify return.
  look.Start(50);
  window_->OnLinkNotify(kIdAboutLink);  // the About box, modal
  look.Stop();
  // Starts as false, so this also fails when no modal dialog ever came up.
  EXPECT_TRUE(off_inside);
  EXPECT_EQ(window_->start_button()->GetToolTipText(), tip);
}

TEST_F(DesktopWindowTest, ProductAddressIsOnADomainNobodyCanRegister) {
  Open();
  EXPECT_EQ(window_->GetTitle(), wxString("Tessivar - ") + kMakerWebAddress);
  // The cast gives null both for a missing window and for one of another type.
  auto* product = wxDynamicCast(window_->FindWindow(kIdProductLink), wxGenericHyperlinkCtrl);
  ASSERT_TRUE(product);
  // The .example ending is reserved for documentation and can't be registered, so each place that
  // shows or opens the address is checked for it.
  for (const wxString& address : {window_->GetTitle(), product->GetURL(), product->GetLabel(),
                                  window_->new_version_link()->GetURL()}) {
    EXPECT_TRUE(address.Contains("tessivar.example")) << address;
    EXPECT_FALSE(address.Contains("tessivar.org")) << address;
  }
  EXPECT_EQ(product->GetURL(), kProductPageUrl);
  EXPECT_EQ(window_->new_version_link()->GetURL(), kProductPageUrl);
}

}  // namespace
}  // namespace tessivar::gui::test
