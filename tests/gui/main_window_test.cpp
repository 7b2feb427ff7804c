// The main window driven through its handlers, with message boxes and the picker answered here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "gui/main_window.h"
#include "gui/ui_thread.h"
#include "gui_test_support.h"
#include "settings/ini_reader.h"
#include "settings/scan_options.h"

namespace tessivar::gui::test {
namespace {

// Drives a real CMorvandilDlg through its handlers and checks what its controls, its model and the
// recorded prompts hold afterwards. The fixture opens a fresh window for each test on a
// ScriptedPrompts that answers at once, so no dialog waits for a user. A scan runs from
// OnBnClickedOk until scan_in_progress() turns false, and that end reaches the window only through
// the event loop, so tests wait in PumpUntil before they look at results. Row indexes are shared
// by the list and the model; the pane is filled through SelectRow and a short Pump, or directly
// through DisplaySnapshotView.
class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // On the heap because wxWidgets deletes a top-level window itself after Destroy(); the fixture
    // must not delete it as well.
    window_ = new CMorvandilDlg(prompts_);
    window_->Show();
    Pump(100);
  }
  // Destroy() only marks the window for deletion, which the event loop carries out later. The pump
  // lets that happen here, while prompts_, on which the window was built, still exists: fixture
  // members die after TearDown.
  void TearDown() override {
    if (window_) {
      window_->Destroy();
      Pump(50);
    }
  }
  // Starts a scan of the demo image (or `location`) and waits for its final box.
  void ScanDemoImage(const std::string& location = DemoImage()) {
    window_->location()->SetValue(location);
    window_->OnBnClickedOk();
    // The scan must already be running when the handler returns, or the wait below would succeed
    // at once on a scan that never began. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(window_->scan_in_progress());
    ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  }
  bool Enabled(int id) { return window_->button(id)->IsEnabled(); }
  // The last column ends at the list's right edge (no blank strip), and at least as wide as its rule.
  bool PathColumnFillsTheList() {
    // The visible columns must add up to exactly the client width less 2 pixels: with 802 pixels
    // inside, the sum has to be 800. One pixel too many fails just as one too few does.
    CEnhancedListCtrl& list = window_->result_list();
    int sum = 0;
    for (int column = 0; column < kVisibleColumns; ++column) sum += list.GetColumnWidth(column);
    return sum == list.GetClientSize().x - 2 && list.GetColumnWidth(6) >= kPathColumnNarrow;
  }

  // With its answer queues left empty, a question gets No and a file picker counts as cancelled,
  // so a test fills in only the answers it needs.
  ScriptedPrompts prompts_;
  CMorvandilDlg* window_ = nullptr;
};

TEST_F(MainWindowTest, StartsIdleWithTheTemplateTexts) {
  EXPECT_EQ(window_->GetTitle(), wxString("Tessivar - ") + kMakerWebAddress);
  // The ampersand marks the access key in the label the window opens with; after a scan the label
  // is set anew without it, as the scan tests expect.
  EXPECT_EQ(window_->start_button()->GetLabel(), "&Start Scan");
  EXPECT_EQ(window_->start_button()->GetToolTipText(), "Click here to start the ADS scan");
  EXPECT_EQ(window_->location()->GetValue(), "/");
  for (int id : {kIdExport, kIdDelete, kIdSave, kIdView, kIdCheckOnline}) EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {kIdBrowse, kIdScanSettings, kIdOptions, kIdClose}) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_FALSE(window_->hex_list()->IsShown());
  EXPECT_FALSE(window_->button(kIdRun)->IsShown());
  EXPECT_EQ(window_->new_version_link()->GetLabel(), "");
  wxSize size = window_->GetSize();
  EXPECT_LE(size.x, 1280);
  EXPECT_LE(size.y, 800);
}

TEST(MainWindowStart, LocationFromTheCommandLine) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts, "/mnt/disk");
  EXPECT_EQ(window->location()->GetValue(), "/mnt/disk");
  // Never shown, but it still ends through Destroy() and a pump, so that it is gone before the
  // local prompts go out of scope.
  window->Destroy();
  Pump(20);
}

struct Refusal {
  const char* location;
  const char* message;
};

// Takes the idle window from the fixture and one location with its expected message from
// GetParam().
class RefusedLocation : public MainWindowTest, public testing::WithParamInterface<Refusal> {};

// A folder is refused at once; evidence that can't be opened by the scan thread, which the
// window then tells the same way.
TEST_P(RefusedLocation, ShowsTheMessageAndStaysIdle) {
  window_->location()->SetValue(GetParam().location);
  window_->OnBnClickedOk();
  // For a location refused at once this holds on the first look; otherwise it waits until the scan
  // thread's failure has come through the event loop.
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, GetParam().message);
  EXPECT_EQ(prompts_.messages[0].icon, MessageIcon::kError);
  EXPECT_FALSE(window_->scan_in_progress());
  EXPECT_TRUE(window_->location()->IsEnabled());
}

// An empty location has nothing to quote, so its message lacks the leading location and blank line
// that the same text gets for "x". /proc exists but is no NTFS volume, and /etc/passwd is a
// regular file, so it is taken for an image and refused for its content.
INSTANTIATE_TEST_SUITE_P(
    Locations, RefusedLocation,
    testing::Values(Refusal{"", "Please specify valid drive or directory to scan."},
                    Refusal{"x", "x\n\nPlease specify valid drive or directory to scan."},
                    Refusal{"/no/such/folder",
                            "/no/such/folder\n\nSpecified folder does not exist. Make sure you have selected valid drive "
                            "or directory."},
                    Refusal{"/proc", "/proc\n\nSpecified drive does not support Streams since it is not of NTFS file type."},
                    Refusal{"/etc/passwd", "/etc/passwd holds neither an NTFS volume nor a partition table"}));

TEST_F(MainWindowTest, ScanOfAnImageFillsTheListAndEndsWithItsBox) {
  window_->location()->SetValue(DemoImage());
  window_->OnBnClickedOk();
  // Scanning: the disabled set and "Stop Scan".
  EXPECT_EQ(window_->start_button()->GetLabel(), "Stop Scan");
  EXPECT_TRUE(window_->start_button()->IsEnabled());
  for (int id : {kIdBrowse, kIdScanSettings, kIdDelete, kIdExport, kIdCheckOnline, kIdClose, kIdOptions})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_FALSE(window_->location()->IsEnabled());
  EXPECT_FALSE(window_->complete_scan()->IsEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));

  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, "Scanning is completed. Tessivar has discovered 6 hidden streams during the scan.");
  EXPECT_EQ(prompts_.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(window_->result_list().GetItemCount(), kDemoStreams);
  EXPECT_EQ(window_->start_button()->GetLabel(), "Start Scan");
  for (int id : {kIdBrowse, kIdScanSettings, kIdClose, kIdOptions, kIdExport}) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(window_->status_value(1050)->GetValue(), "completed");
  EXPECT_EQ(window_->status_value(1059)->GetValue(), "6 total");
  EXPECT_TRUE(window_->status_value(1052)->GetValue().StartsWith(" "));
  // Dangerous rows first, the sort mark on the threat column that says so, and column 6 filling
  // the list.
  EXPECT_EQ(window_->model().Row(0).cells[kColThreatLevel], "A-Dangerous");
  EXPECT_EQ(window_->result_list().sort_arrow_column(), kColThreatInfo);
  EXPECT_TRUE(PathColumnFillsTheList());
}

TEST_F(MainWindowTest, StopDuringTheScanTurnsTheButtonToStopping) {
  window_->location()->SetValue(DemoImage());
  window_->OnBnClickedOk();
  // The same handler stops a running scan. No event has been pumped since the first call, so the
  // window still counts the scan as running even if the thread is already done, and this call
  // can't start a second one.
  window_->OnBnClickedOk();
  EXPECT_EQ(window_->start_button()->GetLabel(), "Stopping...");
  // Disabled as well as relabelled, so that a further click can't come in while the scan winds
  // down.
  EXPECT_FALSE(window_->start_button()->IsEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  // The demo image is small enough that its scan may end before the stop is seen: any of the
  // three endings, as the scan saw it.
  const std::string& text = prompts_.messages[0].text;
  // Searching backwards from position 0 can match only at the very start, so rfind(...) == 0 is a
  // prefix test; the counts that follow in the text don't matter.
  EXPECT_TRUE(text.rfind("Scanning is aborted.", 0) == 0 || text.rfind("Scanning is completed.", 0) == 0 ||
              text == "No hidden streams discovered during the scan") << text;
  EXPECT_EQ(window_->start_button()->GetLabel(), "Start Scan");
  EXPECT_TRUE(window_->start_button()->IsEnabled());
}

// A stopped scan says "stopped", never "completed"; the button carries a stop mark while it runs.
TEST_F(MainWindowTest, StoppedScanSaysSoAndTheButtonShowsStop) {
  EXPECT_EQ(window_->start_button()->art(), ButtonArt::kStart);
  window_->location()->SetValue("/");  // a walk long enough to be stopped under way
  window_->OnBnClickedOk();
  ASSERT_TRUE(window_->scan_in_progress());
  EXPECT_EQ(window_->start_button()->art(), ButtonArt::kStop);
  // Gives the walk 200 ms to get under way, so that the stop meets a scan at work and not one just
  // being set up.
  Pump(200);
  window_->OnBnClickedOk();
  // Waits up to 60 s instead of the usual 20, since a walk over the whole file system may take
  // longer to wind down.
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }, 60000));
  ASSERT_FALSE(prompts_.messages.empty());
  EXPECT_EQ(prompts_.messages.back().text.find("Scanning is completed."), std::string::npos) << prompts_.messages.back().text;
  // Only the start is compared, because the status may carry a note in brackets after the word, as
  // the mount tests show for "completed".
  EXPECT_TRUE(window_->status_value(1050)->GetValue().StartsWith("stopped")) << window_->status_value(1050)->GetValue();
  EXPECT_EQ(window_->start_button()->art(), ButtonArt::kStart);
}

// Tab stops only on controls that do something: the status values, the legend's swatches and the
// threat badge only show, and the dump opens with no line selected.
TEST_F(MainWindowTest, OnlyControlsThatActTakeTheFocus) {
  ScanDemoImage();
  // A selected row brings up the dump and enables the row's buttons, so that these are among the
  // controls examined below.
  window_->result_list().SelectRow(0);
  Pump(50);
  ASSERT_TRUE(window_->hex_list()->IsShown());
  int stops = 0;
  for (wxWindow* child : window_->GetChildren()) {
    // Hidden and disabled children are no Tab stops at the moment, so they are passed over; what
    // remains is every child that Tab could reach now.
    if (!child->IsShown() || !child->IsEnabled() || !child->AcceptsFocusFromKeyboard()) continue;
    ++stops;
    // wxDynamicCast accepts derived classes too, so the window's own kinds of button or list pass.
    // Any other class that takes the focus fails, and the message gives its class and id.
    bool acts = wxDynamicCast(child, wxButton) || wxDynamicCast(child, wxTextCtrl) || wxDynamicCast(child, wxCheckBox) ||
                wxDynamicCast(child, wxListCtrl) || wxDynamicCast(child, wxListBox) ||
                wxDynamicCast(child, wxGenericHyperlinkCtrl);
    EXPECT_TRUE(acts) << "a Tab stop that does nothing: " << child->GetClassInfo()->GetClassName() << " "
                      << child->GetId();
  }
  // Without this the loop could skip every child and the test would pass having proved nothing.
  EXPECT_GT(stops, 5);
  for (int id : {1050, 1052, 1058, 1059, 1026, 1027, 1028}) EXPECT_FALSE(window_->status_value(id)->AcceptsFocusFromKeyboard()) << id;
  EXPECT_FALSE(window_->threat_value()->AcceptsFocusFromKeyboard());
  EXPECT_EQ(window_->hex_list()->GetSelection(), wxNOT_FOUND);
  EXPECT_FALSE(window_->hex_list()->GetString(0).empty()) << "no blank first line";
}

TEST_F(MainWindowTest, CloseIsRefusedUntilTheFinalBoxIsDismissed) {
  window_->location()->SetValue(DemoImage());
  window_->OnBnClickedOk();
  // Close() asks the window at once and returns false when it refuses. The refusal's box is
  // answered by the scripted prompts, so this returns without waiting for the scan.
  EXPECT_FALSE(window_->Close());
  int refusals_in_box = 0;
  // Set only after the first refusal, so it counts just the attempt made while the final box is
  // up. That attempt raises a refusal box, which runs this hook again; the test on the text keeps
  // it from calling Close() once more and recursing without end.
  prompts_.while_shown = [&](const ShownMessage& m) {
    if (m.text.rfind("Scanning is completed.", 0) == 0 && !window_->Close()) ++refusals_in_box;
  };
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  EXPECT_EQ(refusals_in_box, 1);
  int refused = 0;
  for (const auto& m : prompts_.messages) {
    if (m.text == "Scanning is in progress...Please stop the scan to close the application") {
      ++refused;
      EXPECT_EQ(m.icon, MessageIcon::kInformation);
    }
  }
  // One refusal while scanning and one from inside the final box: 1 + 1 = 2.
  EXPECT_EQ(refused, 2);
  EXPECT_TRUE(window_->IsShown());
}

TEST_F(MainWindowTest, SelectingARowFillsThePane) {
  ScanDemoImage();
  CEnhancedListCtrl& list = window_->result_list();
  int list_height = list.GetSize().y;
  // The PDF stream: 17 bytes, "%PDF-1.4\n%hidden\n".
  int pdf = window_->model().IndexOf(window_->model().Row(0).key);
  for (int i = 0; i < list.GetItemCount(); ++i) {
    if (window_->model().Row(i).cells[kColStreamName] == "invoice.pdf") pdf = i;
  }
  list.SelectRow(pdf);
  Pump(50);
  EXPECT_TRUE(window_->hex_list()->IsShown());
  // The pane takes its room from the list, so the list must have become shorter than it was before
  // the selection.
  EXPECT_LT(list.GetSize().y, list_height);
  EXPECT_EQ(window_->detail_value(1037)->GetLabel(), "invoice.pdf");
  EXPECT_EQ(window_->detail_value(1038)->GetLabel(), "17 Byte");
  EXPECT_EQ(window_->detail_value(1040)->GetLabel(), "N/A");
  EXPECT_EQ(window_->detail_value(1043)->GetLabel(), "N/A");
  // The dump starts on its first line, and no line is selected.
  ASSERT_EQ(window_->hex_list()->GetCount(), 2u);
  // 25 50 44 46 are the bytes of "%PDF", at offset 0.
  EXPECT_TRUE(window_->hex_list()->GetString(0).StartsWith(" 00000000h:  25 50 44 46 "));
  // A full line holds 16 bytes: 8 for "%PDF-1.4", 1 for the newline, drawn as a dot, and 7 for
  // "%hidden". The closing newline is byte 17 and goes alone onto the second line, hence the count
  // of 2.
  EXPECT_TRUE(window_->hex_list()->GetString(0).EndsWith("; %PDF-1.4.%hidden"));
  EXPECT_EQ(window_->hex_list()->GetSelection(), wxNOT_FOUND);
  EXPECT_TRUE(Enabled(kIdSave));
  EXPECT_TRUE(Enabled(kIdView));
  EXPECT_TRUE(Enabled(kIdDelete));
  EXPECT_TRUE(Enabled(kIdCheckOnline));
  EXPECT_FALSE(window_->button(kIdRun)->IsShown());
  EXPECT_FALSE(window_->threat_value()->GetValue().empty());
  SaveScreenshot(window_, "done_with_pane");
}

TEST_F(MainWindowTest, ZoneRecordRowShowsWhereTheFileCameFrom) {
  ScanDemoImage();
  CEnhancedListCtrl& list = window_->result_list();
  int zone = -1, other = -1;
  // The conditional picks the variable to assign to, so one pass finds both rows: zone gets the
  // row of that name, and other ends as the last row with a different name.
  for (int i = 0; i < list.GetItemCount(); ++i) {
    (window_->model().Row(i).cells[kColStreamName] == "Zone.Identifier" ? zone : other) = i;
  }
  ASSERT_GE(zone, 0);
  list.SelectRow(zone);
  Pump(50);
  EXPECT_TRUE(window_->came_from()->IsShown());
  EXPECT_EQ(window_->came_from()->GetLabel(), "Came from: Internet");
  EXPECT_LT(window_->came_from()->GetPosition().y - window_->hex_list()->GetRect().GetBottom(), 10);  // right under the dump
  // Together with the line above this allows an offset of 0 to 9 pixels: with the dump's bottom at
  // 400, the text may begin at 400 to 409.
  EXPECT_GE(window_->came_from()->GetPosition().y, window_->hex_list()->GetRect().GetBottom());
  SaveScreenshot(window_, "zone_row_came_from");
  // The line has to go when another stream is selected, or it would give that stream the origin of
  // the one before.
  list.SelectRow(other);
  Pump(50);
  EXPECT_FALSE(window_->came_from()->IsShown());
}

TEST_F(MainWindowTest, StatusSaysAMountWasReadFromItsDevice) {
  // Mounted after the window opened: the scan must see the new mount.
  std::string mount = DemoImage() + ".mnt";
  // The && makes the result 0 only if both the folder and the mount succeeded; this needs ntfs-3g
  // and the right to mount. Read-only, because the image is made once per run and other tests scan
  // it too.
  ASSERT_EQ(std::system(("mkdir -p '" + mount + "' && ntfs-3g -o ro '" + DemoImage() + "' '" + mount + "'").c_str()), 0);
  // Unmounts from its destructor, so the mount goes on any way out of the test, and still before
  // TearDown destroys the window.
  struct Unmount {
    std::string at;
    ~Unmount() { EXPECT_EQ(std::system(("umount '" + at + "'").c_str()), 0); }
  } unmount{mount};
  ScanDemoImage(mount);
  EXPECT_EQ(window_->model().Count(), kDemoStreams);
  // The count alone could also come from walking the mounted files; this text is what shows that
  // the device was read.
  EXPECT_EQ(window_->status_value(1050)->GetValue(), "completed (read from the volume's device)");
}

TEST_F(MainWindowTest, StatusSaysAReadWriteMountsDeviceWasRead) {
  // A driver that shows no streams, mounted read-write: only the device shows them, and the status
  // says it was read. A copy, as the mount may write to what it mounts.
  std::string image = DemoImage() + ".none.img", mount = DemoImage() + ".none";
  ASSERT_EQ(std::system(("cp '" + DemoImage() + "' '" + image + "' && mkdir -p '" + mount +
                         "' && ntfs-3g -o streams_interface=none '" + image + "' '" + mount + "'").c_str()),
            0);
  struct Unmount {
    std::string at, image;
    // The order matters: the copy backs the mount, so it is deleted only after the unmount.
    ~Unmount() {
      EXPECT_EQ(std::system(("umount '" + at + "'").c_str()), 0);
      std::remove(image.c_str());
    }
  } unmount{mount, image};
  ScanDemoImage(mount);
  // This mount shows no named streams at all, so finding all 6 means they came from the image
  // beneath it.
  EXPECT_EQ(window_->model().Count(), kDemoStreams);
  EXPECT_EQ(window_->status_value(1050)->GetValue(),
            "completed (read from the volume's device; read the device " + image + " of the read-write mount " + mount +
                " (ntfs-3g (streams_interface=none) shows no named streams); changes not yet written may be missing)");
}

TEST_F(MainWindowTest, ThreatValueTakesItsLevelsColour) {
  ScanDemoImage();
  for (int i = 0; i < window_->result_list().GetItemCount(); ++i) {
    std::string level = window_->model().Row(i).cells[kColThreatLevel];
    // Fills the pane for the row directly, without a selection and its event, so nothing needs
    // pumping before the checks.
    window_->DisplaySnapshotView(i);
    wxColour back = window_->threat_value()->GetBackgroundColour();
    // Drops the sorting letter and its dash: "A-Dangerous" is shown as "Dangerous". A level
    // shorter than two characters would make substr throw.
    EXPECT_EQ(window_->threat_value()->GetValue(), wxString(level.substr(2)));
    if (level == "A-Dangerous") EXPECT_EQ(back, wxColour(255, 88, 88));
    else if (level == "B-Suspicious") EXPECT_EQ(back, wxColour(255, 185, 91));
    else if (level == "C-Need analysis") EXPECT_EQ(back, wxColour(242, 255, 120));
    else EXPECT_EQ(back, wxColour(237, 234, 255));
  }
}

TEST_F(MainWindowTest, RunButtonShowsForExecutablesOnly) {
  ScanDemoImage();
  for (int i = 0; i < window_->result_list().GetItemCount(); ++i) {
    RowView row = window_->model().Row(i);
    // One window goes through all rows in turn, so the button must also hide again when a row of
    // another type follows an executable.
    window_->DisplaySnapshotView(i);
    bool runnable = row.cells[kColContentType] == "Executable (EXE)";
    EXPECT_EQ(window_->button(kIdRun)->IsShown(), runnable) << row.cells[kColStreamName] << " " << row.cells[kColContentType];
  }
}

TEST_F(MainWindowTest, HeaderClickSortsAndKeepsTheSelectedRow) {
  ScanDemoImage();
  CEnhancedListCtrl& list = window_->result_list();
  list.SelectRow(3);
  Pump(20);
  RowKey selected = window_->model().Row(3).key;
  // The end of the scan sorted ascending; the shared flag flips, so this sorts descending.
  list.OnColumnClick(kColSize);
  EXPECT_FALSE(window_->model().SortAscending());
  EXPECT_EQ(list.sort_arrow_column(), kColSize);
  for (int i = 1; i < list.GetItemCount(); ++i) {
    EXPECT_GE(window_->model().Row(i - 1).size, window_->model().Row(i).size);
  }
  EXPECT_EQ(window_->model().Row(list.SelectedRow()).key, selected);
  // Column 3 sorts by the level; its mark stays on column 3.
  list.OnColumnClick(kColThreatInfo);
  EXPECT_TRUE(window_->model().SortAscending());
  EXPECT_EQ(window_->model().SortColumn(), kColThreatLevel);
  EXPECT_EQ(list.sort_arrow_column(), kColThreatInfo);
  EXPECT_EQ(window_->model().Row(0).cells[kColThreatLevel], "A-Dangerous");
  EXPECT_EQ(window_->model().Row(list.SelectedRow()).key, selected);
  // A column without a sort type changes nothing, not even the direction.
  list.OnColumnClick(kColBackColor);
  EXPECT_TRUE(window_->model().SortAscending());
  EXPECT_EQ(window_->model().SortColumn(), kColThreatLevel);
}

// Rows that come in while a scan runs (here: the store put in another order behind the window's
// back) are put in the order the arrow shows: the remembered sort, or by threat without one.
// The arrow is on that column only, and the selected row stays selected.
TEST_F(MainWindowTest, RowsThatArriveFollowTheShownSort) {
  CEnhancedListCtrl& list = window_->result_list();
  for (bool remembered : {true, false}) {
    SCOPED_TRACE(remembered ? "sorted by Size" : "no sort chosen");
    if (!remembered) {
      window_->Destroy();
      window_ = new CMorvandilDlg(prompts_);
      window_->Show();
      Pump(50);
    }
    CEnhancedListCtrl& shown = window_->result_list();
    if (remembered) list.OnColumnClick(kColSize);  // on the empty list, before the scan: descending
    ScanDemoImage();
    shown.SelectRow(2);
    Pump(20);
    RowKey selected = window_->model().Row(2).key;
    ASSERT_TRUE(window_->model().SortBy(kColStreamName, true));
    window_->KeepRowsSorted();
    RowModel& rows = window_->model();
    for (int i = 1; i < rows.Count(); ++i) {
      if (remembered) EXPECT_GE(rows.Row(i - 1).size, rows.Row(i).size) << i;
      else EXPECT_LE(rows.Row(i - 1).cells[kColThreatLevel], rows.Row(i).cells[kColThreatLevel]) << i;
    }
    EXPECT_EQ(rows.Row(shown.SelectedRow()).key, selected);
    int arrow = remembered ? kColSize : kColThreatInfo;
    EXPECT_EQ(shown.sort_arrow_column(), arrow);
    EXPECT_EQ(shown.sort_arrow_ascending(), !remembered);
    for (int column = 0; column < kVisibleColumns; ++column) {
      wxListItem item;
      item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT);
      shown.GetColumn(column, item);
      EXPECT_EQ(item.GetImage() >= 0, column == arrow) << column;
    }
  }
}

TEST_F(MainWindowTest, RowsAreDrawnInTheirColourCells) {
  ScanDemoImage();
  CEnhancedListCtrl& list = window_->result_list();
  for (int i = 0; i < list.GetItemCount(); ++i) {
    RowView row = window_->model().Row(i);
    // The cell holds the colour as a decimal number with red in the lowest byte, then green, then
    // blue. 5789951 is 255 + 88 * 256 + 88 * 65536, which unpacks to (255, 88, 88).
    unsigned long back = std::stoul(row.cells[kColBackColor]);
    wxColour expected(back & 0xFF, (back >> 8) & 0xFF, (back >> 16) & 0xFF);
    EXPECT_EQ(list.GetItemBackgroundColour(i), expected) << row.cells[kColStreamName];
    // The model keeps its text as UTF-8, so it is converted before it is compared with what the
    // list shows.
    EXPECT_EQ(list.GetItemText(i, 6), wxString::FromUTF8(row.cells[kColStreamPath]));
  }
}

TEST_F(MainWindowTest, PaneSwitchSetsThePathColumnWidth) {
  // Shown: narrow above 12 rows; hidden: narrow above 22. The demo has 8: wide both ways.
  ScanDemoImage();
  // Both ways the path column is at least that wide, and fills the list's width.
  window_->ShowSnapshotPane(true);
  EXPECT_GE(window_->result_list().GetColumnWidth(6), kPathColumnWide);
  EXPECT_TRUE(PathColumnFillsTheList());
  window_->ShowSnapshotPane(false);
  EXPECT_GE(window_->result_list().GetColumnWidth(6), kPathColumnWide);
  EXPECT_TRUE(PathColumnFillsTheList());
  EXPECT_FALSE(window_->hex_list()->IsShown());
}

TEST_F(MainWindowTest, BrowseFillsTheLocationUnlessCancelled) {
  // Answers are used up in order: the first call picks a folder, the second is cancelled and must
  // leave the first answer standing.
  prompts_.folder_answers = {wxString("/mnt/evidence"), std::nullopt};
  window_->OnBrowseFolder();
  EXPECT_EQ(window_->location()->GetValue(), "/mnt/evidence");
  window_->OnBrowseFolder();
  EXPECT_EQ(window_->location()->GetValue(), "/mnt/evidence");
  ASSERT_EQ(prompts_.picker_titles.size(), 2u);
  EXPECT_EQ(prompts_.picker_titles[0], "Select a Drive or Folder to scan.");
}

TEST_F(MainWindowTest, WholeComputerBoxDisablesTheLocation) {
  window_->complete_scan()->SetValue(true);
  // Setting a wxCheckBox from code sends no event, so the handler is called by hand here and again
  // after the box is cleared.
  window_->OnBnClickedCompleteScan();
  EXPECT_FALSE(window_->location()->IsEnabled());
  EXPECT_FALSE(Enabled(kIdBrowse));
  // A drop is ignored while the whole computer is to be scanned; the field keeps the "/" it opened
  // with.
  window_->DropLocation("/mnt/ignored");
  EXPECT_EQ(window_->location()->GetValue(), "/");
  window_->complete_scan()->SetValue(false);
  window_->OnBnClickedCompleteScan();
  EXPECT_TRUE(window_->location()->IsEnabled());
  window_->DropLocation(DemoImage());
  EXPECT_EQ(window_->location()->GetValue(), DemoImage());
}

TEST_F(MainWindowTest, UpdateAnswerReachesALiveWindowOnly) {
  UiHandle<CMorvandilDlg> handle(window_);
  // The thread is joined before any event is pumped, so Post must only queue the call and return;
  // if it waited for the call to run, this would hang.
  std::thread([handle] {
    handle.Post([](CMorvandilDlg& w) { w.AnnounceNewVersion("New Version 1.6 is Available, Download Now"); });
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return !window_->new_version_link()->GetLabel().empty(); }, 3000));
  EXPECT_EQ(window_->new_version_link()->GetLabel(), "New Version 1.6 is Available, Download Now");

  // The window goes before the answer arrives: nothing runs.
  auto* other = new CMorvandilDlg(prompts_);
  UiHandle<CMorvandilDlg> gone(other);
  // Deleted at once rather than through Destroy(), so that the window is certainly gone before the
  // thread posts to it.
  delete other;
  bool ran = false;
  std::thread([gone, &ran] { gone.Post([&ran](CMorvandilDlg&) { ran = true; }); }).join();
  // Gives a call that was queued after all the time to run; without the pump, ran would be false
  // either way.
  Pump(100);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessivar::gui::test

namespace tessivar::gui::test {
namespace {

// The scan settings name a rules file: the window's scan rates with it, and the pane names the
// rules that matched the selected stream on a line under the dump.
// Where the dump's list box starts a new line going down from the top: each line's first pixel.
std::vector<int> DumpLineStarts(wxListBox& dump) {
  std::vector<int> starts;
  int last = -1;
  for (int y = 0; y < dump.GetClientSize().y; ++y) {
    int at = dump.HitTest(wxPoint(4, y));
    if (at != last && at >= 0) starts.push_back(y);
    last = at;
  }
  return starts;
}

// A note under a long dump takes whole lines from it: the dump's last line in sight is whole.
TEST_F(MainWindowTest, ANoteUnderTheDumpCutsNoLine) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tessivar-gui-note-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "pe.yar") << "rule Executable { condition: uint16(0) == 0x5A4D }\n";
  ScanOptions options;
  options.YaraRules = (folder / "pe.yar").string();
  ASSERT_TRUE(SaveScanOptions(folder.string(), options));
  SetSettingsFolder(folder.string());
  ScanDemoImage();
  SetSettingsFolder("");
  std::filesystem::remove_all(folder);
  int pe = -1;
  for (int i = 0; i < window_->model().Count(); ++i)
    if (window_->model().Row(i).cells[kColStreamName] == "svchost.exe") pe = i;
  ASSERT_GE(pe, 0);
  double row = 0;
  int top = 0;
  for (wxSize grown : {wxSize(0, 0), wxSize(0, 37), wxSize(0, 101)}) {
    window_->SetClientSize(window_->smallest_client_size() + grown);
    Pump(50);
    window_->result_list().SelectRow(pe == 0 ? 1 : 0);
    Pump(50);
    window_->result_list().SelectRow(pe);
    Pump(300);
    ASSERT_TRUE(window_->matched_rules()->IsShown());
    wxListBox& dump = *window_->hex_list();
    if (row == 0) {  // the lines' height, where the list shows them at the smallest size
      std::vector<int> starts = DumpLineStarts(dump);
      ASSERT_GE(starts.size(), 5u);
      top = starts.front();
      row = static_cast<double>(starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
    }
    // The dump ends where a line ends: a whole number of lines in sight, four at least.
    double lines = (dump.GetClientSize().y - top) / row;
    EXPECT_GE(lines, 4.0) << grown.y;
    EXPECT_LT(std::abs(lines - std::round(lines)) * row, 2.0) << grown.y << ": " << lines << " lines";
    EXPECT_GE(window_->matched_rules()->GetPosition().y, dump.GetRect().GetBottom()) << grown.y;
  }
}

// The scan settings name a rules file: the window's scan rates with it, and the pane names the
// rules that matched the selected stream on a line under the dump.
TEST_F(MainWindowTest, PaneNamesTheYaraRulesThatMatched) {
  // The process id keeps the folders of test runs going on side by side apart.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tessivar-gui-yara-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The unnamed stream closes at the end of this statement, so the rule is fully on disk before
  // the scan reads it. It matches the PDF stream because that holds the text "%hidden".
  std::ofstream(folder / "hidden.yar") << "rule HiddenPdf { strings: $m = \"%hidden\" condition: $m }\n";
  ScanOptions options;
  options.YaraRules = (folder / "hidden.yar").string();
  ASSERT_TRUE(SaveScanOptions(folder.string(), options));
  // Must come before the scan, which takes its options from this folder. The setting is not tied
  // to the window, so it is changed again below, before the folder is deleted.
  SetSettingsFolder(folder.string());
  ScanDemoImage();
  SetSettingsFolder("");
  // Possible only now that the scan has ended; the checks below use the results the window already
  // holds.
  std::filesystem::remove_all(folder);

  CEnhancedListCtrl& list = window_->result_list();
  int pdf = -1, other = -1;
  for (int i = 0; i < list.GetItemCount(); ++i)
    (window_->model().Row(i).cells[kColStreamName] == "invoice.pdf" ? pdf : other) = i;
  ASSERT_GE(pdf, 0);
  EXPECT_EQ(window_->model().Row(pdf).cells[kColThreatInfo], "Matches YARA rule HiddenPdf");
  list.SelectRow(pdf);
  Pump(50);
  EXPECT_TRUE(window_->matched_rules()->IsShown());
  EXPECT_EQ(window_->matched_rules()->GetLabel(), "Matched YARA rule: HiddenPdf");
  EXPECT_GE(window_->matched_rules()->GetPosition().y, window_->hex_list()->GetRect().GetBottom());
  SaveScreenshot(window_, "yara_row_matched_rules");
  // Grown, the line still sits right under the dump.
  window_->SetClientSize(window_->smallest_client_size() + wxSize(100, 120));
  Pump(100);
  EXPECT_GE(window_->matched_rules()->GetPosition().y, window_->hex_list()->GetRect().GetBottom());
  // With the line above, the text may begin 0 to 4 pixels below the dump's new bottom edge.
  EXPECT_LE(window_->matched_rules()->GetPosition().y, window_->hex_list()->GetRect().GetBottom() + 4);
  list.SelectRow(other);
  Pump(50);
  EXPECT_FALSE(window_->matched_rules()->IsShown());
}


TEST(MainWindowDeleted, ADeletedFilesRowIsMarkedAndCantBeDeleted) {
  // A copy of the demo image with one file holding a stream deleted through ntfs-3g, scanned with
  // "Deleted files" on in Scan Settings.
  std::string image = DemoImage() + ".deleted.img", mount = DemoImage() + ".deleted";
  ASSERT_EQ(std::system(("cp '" + DemoImage() + "' '" + image + "' && mkdir -p '" + mount + "' && ntfs-3g -o "
                         "streams_interface=windows '" + image + "' '" + mount + "' && echo gone > '" + mount +
                         "/planted.txt' && echo payload > '" + mount + "/planted.txt:left' && rm '" + mount +
                         "/planted.txt' && umount '" + mount + "'").c_str()),
            0);
  ScanOptions options;
  options.DeletedFiles = true;
  ASSERT_TRUE(SaveScanOptions(SettingsFolder(), options));
  struct CleanUp {
    std::string image;
    ~CleanUp() {
      std::remove(image.c_str());
      std::filesystem::remove(std::filesystem::path(SettingsFolder()) / kScanSettingsFileName);
    }
  } clean_up{image};
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  Pump(100);
  window->location()->SetValue(image);
  window->OnBnClickedOk();
  ASSERT_TRUE(PumpUntil([&] { return !window->scan_in_progress(); }));
  int found = -1;
  for (int i = 0; i < window->result_list().GetItemCount(); ++i)
    if (window->model().Row(i).cells[kColStreamPath] == "(deleted) /planted.txt:left") found = i;
  ASSERT_GE(found, 0) << "the deleted file's stream is listed, marked";
  EXPECT_NE(window->model().Row(found).cells[kColThreatInfo].find("deleted file's stream"), std::string::npos);
  window->result_list().SelectRow(found);
  Pump(50);
  EXPECT_FALSE(window->button(kIdDelete)->IsEnabled());
  EXPECT_TRUE(window->button(kIdDelete)->GetToolTipText().StartsWith("Can't delete: this stream belongs to a deleted file"));
  EXPECT_TRUE(window->button(kIdSave)->IsEnabled()) << "it can still be saved";
  window->Destroy();
  Pump(50);
}

}  // namespace
}  // namespace tessivar::gui::test
