// The action buttons on a scanned NTFS image: handlers driven directly, boxes and pickers
// answered by the scripted prompts, programs and pages caught by a stand-in launcher.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "actions/action_result.h"
#include "actions/online_check.h"
#include "actions/report.h"
#include "actions/stream_copy.h"
#include "gui/main_window.h"
#include "gui_test_support.h"
#include "ntfs/ntfs_image.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"

namespace tessivar::gui::test {
namespace {

namespace fs = std::filesystem;

// Viewers and online checks call it from their own threads.
class RecordingLauncher : public Launcher {
 public:
  // Every program and page "is not there", as on a desktop without them.
  std::atomic<bool> fail{false};

  bool Spawn(const std::vector<std::string>& argv, std::string* why = nullptr) override {
    std::lock_guard lock(mutex_);
    spawned_.push_back(argv);
    return Answer(why);
  }
  bool OpenWithDesktop(const std::string& target, std::string* why = nullptr) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return Answer(why);
  }
  bool Answer(std::string* why) {
    if (fail && why) *why = "No such file or directory";
    return !fail;
  }
  std::vector<std::vector<std::string>> spawned() {
    std::lock_guard lock(mutex_);
    return spawned_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> spawned_;
  std::vector<std::string> opened_;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ActionHandlersTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("tessivar-actions-" + std::to_string(getpid()));
    fs::create_directories(scratch_);
    // A copy, so that deleting from it leaves the shared image alone.
    image_ = scratch_ / "demo.img";
    fs::copy_file(DemoImage(), image_, fs::copy_options::overwrite_existing);
    // Viewers of the options' own: this desktop may have none to offer.
    GeneralOptions options;
    options.ExecutableStream_AppPath = "/opt/viewers/hex";
    options.NonExecutableStream_AppPath = "/opt/viewers/text";
    ASSERT_TRUE(SaveGeneralOptions(SettingsFolder(), options));
    window_ = new CMorvandilDlg(prompts_);
    window_->set_launcher(launcher_);
    window_->Show();
    window_->location()->SetValue(image_.string());
    window_->OnBnClickedOk();
    ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
    prompts_.messages.clear();
  }
  void TearDown() override {
    PumpUntil([&] { return window_->online_checks_running() == 0; });
    window_->Destroy();
    Pump(50);
    fs::remove_all(scratch_);
    fs::remove(fs::path(SettingsFolder()) / kGeneralOptionsFileName);
  }
  // Selects the first row whose level is `level`; its index.
  int SelectLevel(const std::string& level) {
    for (int i = 0; i < window_->model().Count(); ++i) {
      if (window_->model().Row(i).cells[kColThreatLevel] == level) {
        window_->result_list().SelectRow(i);
        Pump(20);
        return i;
      }
    }
    return -1;
  }
  // The stream's bytes, read through a reader of the image of our own.
  std::string StreamBytes(const RowView& row) {
    auto image = OpenNtfsImage(image_.string(), nullptr);
    std::string bytes;
    if (!image) return bytes;
    ReadStreamChunks(StreamAddress{image.get(), row.base_path, row.cells[kColStreamName]},
                     [&](const char* data, size_t size) {
                       bytes.append(data, size);
                       return true;
                     });
    return bytes;
  }

  ScriptedPrompts prompts_;
  RecordingLauncher launcher_;
  fs::path scratch_;
  fs::path image_;
  CMorvandilDlg* window_ = nullptr;
};

TEST_F(ActionHandlersTest, SaveWritesTheDangerousStreamByteForByte) {
  int index = SelectLevel("A-Dangerous");
  ASSERT_GE(index, 0);
  RowView row = window_->model().Row(index);
  fs::path target = scratch_ / "saved.bin";
  prompts_.file_answers.push_back(wxString::FromUTF8(target.string()));
  window_->OnBnClickedButtonSave();
  ASSERT_EQ(prompts_.file_requests.size(), 1u);
  EXPECT_EQ(prompts_.file_requests[0].name, row.cells[kColStreamName]);
  EXPECT_EQ(prompts_.file_requests[0].filter.rfind("All files", 0), 0u);
  EXPECT_TRUE(prompts_.messages.empty());
  std::string expected = StreamBytes(row);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadWhole(target), expected);
}

TEST_F(ActionHandlersTest, SaveCancelledOrUnwritableTarget) {
  ASSERT_GE(SelectLevel("A-Dangerous"), 0);
  window_->OnBnClickedButtonSave();  // no answer: cancelled
  EXPECT_TRUE(prompts_.messages.empty());
  prompts_.file_answers.push_back(wxString::FromUTF8((scratch_ / "no" / "such" / "folder" / "x").string()));
  window_->OnBnClickedButtonSave();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  // The system's reason follows the message.
  EXPECT_EQ(prompts_.messages[0].text, std::string(kMsgSaveFailed) + " (No such file or directory)");
}

TEST_F(ActionHandlersTest, ExportWritesEveryRowAndOpensTheReport) {
  fs::path target = scratch_ / "report.html";
  prompts_.file_answers.push_back(wxString::FromUTF8(target.string()));
  window_->OnBnClickedButtonExport();
  ASSERT_TRUE(PumpUntil([&] { return window_->exports_running() == 0; }, 10000));
  ASSERT_EQ(prompts_.file_requests.size(), 1u);
  EXPECT_EQ(prompts_.file_requests[0].name, kDefaultReportFileName);
  std::string html = ReadWhole(target);
  EXPECT_NE(html.find("<tr class=\"dangerrow\">"), std::string::npos);
  for (int i = 0; i < window_->model().Count(); ++i) {
    EXPECT_NE(html.find(HtmlEscape(window_->model().Row(i).cells[kColStreamPath])), std::string::npos) << i;
  }
  ASSERT_EQ(launcher_.opened().size(), 1u);
  EXPECT_EQ(launcher_.opened()[0], target.string());
}

TEST_F(ActionHandlersTest, ExportToAnUnwritablePathSaysSoAndOpensNothing) {
  prompts_.file_answers.push_back(wxString::FromUTF8((scratch_ / "none" / "r.html").string()));
  window_->OnBnClickedButtonExport();
  ASSERT_TRUE(PumpUntil([&] { return window_->exports_running() == 0; }, 10000));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, ExportFailedText("No such file or directory").c_str());
  EXPECT_TRUE(launcher_.opened().empty());
}

TEST_F(ActionHandlersTest, DeleteInsideAnImageAsksFirstAndNoKeepsTheStream) {
  int index = SelectLevel("A-Dangerous");
  ASSERT_GE(index, 0);
  int rows = window_->model().Count();
  window_->OnBnClickedButtonDelete();  // no answer: No
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_FALSE(window_->deletion_pending());
  EXPECT_EQ(window_->model().Count(), rows);
  EXPECT_FALSE(StreamBytes(window_->model().Row(index)).empty());
}

TEST_F(ActionHandlersTest, DeleteShowsTheRowRedThenSelectsTheSameIndex) {
  int index = SelectLevel("A-Dangerous");
  ASSERT_GE(index, 0);
  RowView row = window_->model().Row(index);
  int rows = window_->model().Count();
  prompts_.yes_answers.push_back(true);
  window_->OnBnClickedButtonDelete();
  EXPECT_TRUE(prompts_.messages.empty());
  ASSERT_TRUE(window_->deletion_pending());
  // Black on red while it waits; the event loop keeps running.
  EXPECT_EQ(window_->model().Row(index).cells[kColTextColor], "0");
  EXPECT_EQ(window_->model().Row(index).cells[kColBackColor], "255");
  EXPECT_EQ(window_->result_list().SelectedRow(), -1);
  ASSERT_TRUE(PumpUntil([&] { return !window_->deletion_pending(); }, 3000));
  EXPECT_EQ(window_->model().Count(), rows - 1);
  EXPECT_EQ(window_->model().IndexOf(row.key), -1);
  if (index < rows - 1) {
    EXPECT_EQ(window_->result_list().SelectedRow(), index);
  }
  // The stream is gone from the image; its base file's other streams are still there.
  EXPECT_TRUE(StreamBytes(row).empty());
  for (int i = 0; i < window_->model().Count(); ++i) {
    RowView other = window_->model().Row(i);
    if (other.size > 0) {
      EXPECT_FALSE(StreamBytes(other).empty()) << other.key;
    }
  }
}

// After a delete the results line, the pane and an exported report follow the rows left.
TEST_F(ActionHandlersTest, CountsPaneAndReportFollowADelete) {
  int index = SelectLevel("A-Dangerous");
  ASSERT_GE(index, 0);
  ScanCounts before = window_->model().Counts();
  ASSERT_EQ(before.total, window_->model().Count());
  prompts_.yes_answers.push_back(true);
  window_->OnBnClickedButtonDelete();
  ASSERT_TRUE(PumpUntil([&] { return !window_->deletion_pending(); }, 3000));
  EXPECT_EQ(window_->status_value(1059)->GetValue(), wxString::Format("%d total", before.total - 1));
  EXPECT_EQ(window_->status_value(1026)->GetValue(), wxString::Format("%d dangerous", before.dangerous - 1));
  EXPECT_EQ(window_->status_value(1027)->GetValue(), wxString::Format("%d suspicious", before.suspicious));
  // The pane shows the row now selected, never the deleted stream.
  int selected = window_->result_list().SelectedRow();
  ASSERT_GE(selected, 0);
  EXPECT_EQ(window_->detail_value(1037)->GetLabel().utf8_string(), window_->model().Row(selected).cells[kColStreamName]);

  // The last row deleted: nothing is selected, and the pane goes.
  int last = window_->model().Count() - 1;
  window_->result_list().SelectRow(last);
  Pump(20);
  RowView gone = window_->model().Row(last);
  prompts_.yes_answers.push_back(true);
  window_->OnBnClickedButtonDelete();
  ASSERT_TRUE(PumpUntil([&] { return !window_->deletion_pending(); }, 3000));
  EXPECT_EQ(window_->result_list().SelectedRow(), -1);
  EXPECT_FALSE(window_->hex_list()->IsShown());
  EXPECT_FALSE(window_->threat_value()->IsShown());
  EXPECT_EQ(window_->status_value(1059)->GetValue(), wxString::Format("%d total", before.total - 2));

  fs::path target = scratch_ / "after-delete.html";
  prompts_.file_answers.push_back(wxString::FromUTF8(target.string()));
  window_->OnBnClickedButtonExport();
  ASSERT_TRUE(PumpUntil([&] { return window_->exports_running() == 0; }, 10000));
  std::string html = ReadWhole(target);
  EXPECT_NE(html.find("Total Streams: " + std::to_string(before.total - 2) + "<"), std::string::npos);
  EXPECT_EQ(html.find(HtmlEscape(gone.cells[kColStreamPath])), std::string::npos);
}

// View (a double click or Enter), Run, Check online and Export's opening never fail silently:
// a box says what could not be started, the path tried and the system's reason.
TEST_F(ActionHandlersTest, ALauncherThatFailsIsSaidInABox) {
  ASSERT_GE(SelectLevel("A-Dangerous"), 0);
  launcher_.fail = true;
  window_->OnResultListDoubleClick();
  ASSERT_TRUE(PumpUntil([&] { return !prompts_.messages.empty(); }, 5000));
  std::string view = prompts_.messages[0].text;
  EXPECT_EQ(prompts_.messages[0].icon, MessageIcon::kError);
  EXPECT_NE(view.find("could not be opened"), std::string::npos) << view;
  EXPECT_NE(view.find("Tessivar_Temp"), std::string::npos) << "the copy's path: " << view;
  EXPECT_NE(view.find("/opt/viewers/hex (No such file or directory)"), std::string::npos) << view;

  prompts_.messages.clear();
  prompts_.yes_answers.push_back(true);
  window_->OnBnClickedButtonLaunch();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text.rfind(kMsgRunLaunchFailed, 0), 0u);
  EXPECT_NE(prompts_.messages[0].text.find("Tessivar_Temp"), std::string::npos) << prompts_.messages[0].text;
  EXPECT_NE(prompts_.messages[0].text.find(": No such file or directory)"), std::string::npos) << prompts_.messages[0].text;

  prompts_.messages.clear();
  window_->OnBnClickedButtonCheckOnline();
  ASSERT_TRUE(PumpUntil([&] { return window_->online_checks_running() == 0; }, 10000));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text.rfind(kMsgBrowserFailed, 0), 0u) << prompts_.messages[0].text;
  EXPECT_NE(prompts_.messages[0].text.find("(No such file or directory)"), std::string::npos) << prompts_.messages[0].text;

  prompts_.messages.clear();
  fs::path report = scratch_ / "report.html";
  prompts_.file_answers.push_back(wxString::FromUTF8(report.string()));
  window_->OnBnClickedButtonExport();
  ASSERT_TRUE(PumpUntil([&] { return window_->exports_running() == 0; }, 10000));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].text.find(report.string()), std::string::npos) << prompts_.messages[0].text;
}

TEST_F(ActionHandlersTest, RunAsksFirstAndAnythingButYesStops) {
  ASSERT_GE(SelectLevel("A-Dangerous"), 0);
  window_->OnBnClickedButtonLaunch();  // no answer: No
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(prompts_.questions[0], kMsgRunWarning);
  EXPECT_TRUE(launcher_.opened().empty());
  EXPECT_TRUE(launcher_.spawned().empty());
  prompts_.yes_answers.push_back(true);
  window_->OnBnClickedButtonLaunch();
  EXPECT_EQ(launcher_.opened().size(), 1u);
}

TEST_F(ActionHandlersTest, NothingSelectedDoesNothing) {
  window_->result_list().SetItemState(window_->result_list().SelectedRow(), 0, wxLIST_STATE_SELECTED);
  for (auto handler : {&CMorvandilDlg::OnBnClickedButtonView, &CMorvandilDlg::OnBnClickedButtonSave,
                       &CMorvandilDlg::OnBnClickedButtonDelete, &CMorvandilDlg::OnBnClickedButtonLaunch,
                       &CMorvandilDlg::OnBnClickedButtonCheckOnline}) {
    (window_->*handler)();
  }
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_TRUE(prompts_.file_requests.empty());
  EXPECT_EQ(window_->online_checks_running(), 0);
}

TEST_F(ActionHandlersTest, CheckOnlineRunsOffTheWindowThreadAndOpensTheLookupPage) {
  ASSERT_GE(SelectLevel("A-Dangerous"), 0);
  window_->OnBnClickedButtonCheckOnline();
  ASSERT_TRUE(PumpUntil([&] { return window_->online_checks_running() == 0; }, 10000));
  EXPECT_TRUE(prompts_.messages.empty());
  ASSERT_FALSE(launcher_.opened().empty());
  EXPECT_EQ(launcher_.opened().back().rfind("file://", 0), 0u);
}

TEST_F(ActionHandlersTest, DoubleClickViewsACopyOfTheStream) {
  ASSERT_GE(SelectLevel("A-Dangerous"), 0);
  window_->OnResultListDoubleClick();
  // The viewer starts on a thread of its own.
  ASSERT_TRUE(PumpUntil([&] { return !launcher_.spawned().empty(); }, 5000));
  EXPECT_TRUE(prompts_.messages.empty());
  std::string copy = launcher_.spawned()[0].back();
  EXPECT_NE(copy.find("Tessivar_Temp"), std::string::npos) << copy;
}

}  // namespace
}  // namespace tessivar::gui::test
