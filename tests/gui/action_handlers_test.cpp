// The action buttons on a scanned NTFS image: handlers driven directly, boxes and pickers
// answered by the scripted prompts, programs and pages caught by a stand-in launcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "actions/action_result.h"
#include "actions/report.h"
#include "actions/stream_copy.h"
#include "gui/main_window.h"
#include "gui_test_support.h"
#include "ntfs/ntfs_image.h"

namespace tessivar::gui::test {
namespace {

namespace fs = std::filesystem;

// Viewers and online checks call it from their own threads.
class RecordingLauncher : public Launcher {
 public:
  bool Spawn(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    spawned_.push_back(argv);
    return true;
  }
  bool OpenWithDesktop(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return true;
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
