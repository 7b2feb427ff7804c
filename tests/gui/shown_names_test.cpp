// Names that would reorder or hide themselves on screen: the list, the path column, the pane and
// the tooltips show them escaped, while every action still reaches the real name.

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/main_window.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

const std::string kRlo = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE

class ShownNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream(file_) << "plain";
    // The Samba convention on the machine's own disk: named streams without NTFS.
    std::string program = "MZ" + std::string(2000, '\0');  // a PE image: header pointer, signature
    program[60] = '\x80';
    program.replace(0x80, 4, std::string("PE\0\0", 4));
    ASSERT_EQ(setxattr(file_.c_str(), ("user.DosStream." + stream_ + ":$DATA").c_str(), program.data(), program.size(), 0),
              0);
    std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://x/" + kRlo + "exe.pdf\r\n";
    ASSERT_EQ(setxattr(file_.c_str(), "user.DosStream.Zone.Identifier:$DATA", zone.data(), zone.size(), 0), 0);
    window_ = new CMorvandilDlg(prompts_);
    window_->Show();
    Pump(100);
  }
  void TearDown() override {
    if (window_) window_->Destroy();
    Pump(50);
    std::filesystem::remove_all(folder_);
  }
  int RowNamed(const std::string& name) {
    for (int i = 0; i < window_->model().Count(); ++i)
      if (window_->model().Row(i).cells[kColStreamName] == name) return i;
    return -1;
  }

  const std::string folder_ = "/tmp/tessivar-gui-shown-" + std::to_string(getpid());
  const std::string file_ = folder_ + "/invoice" + kRlo + "txt.scr";
  const std::string stream_ = "report" + kRlo + "fdp.exe";
  ScriptedPrompts prompts_;
  CMorvandilDlg* window_ = nullptr;
};

TEST_F(ShownNamesTest, ReorderingNamesShowEscapedAndActionsReachTheRealOnes) {
  window_->location()->SetValue(wxString::FromUTF8(folder_));
  window_->OnBnClickedOk();
  ASSERT_TRUE(PumpUntil([&] { return !window_->scan_in_progress(); }));
  CEnhancedListCtrl& list = window_->result_list();
  int row = RowNamed(stream_);
  ASSERT_GE(row, 0) << "the row keeps the real name";

  const std::string shown_name = "report\\u202Efdp.exe";
  EXPECT_EQ(list.GetItemText(row, kColStreamName).utf8_string(), shown_name);
  EXPECT_EQ(list.GetItemText(row, kColStreamPath).utf8_string(), folder_ + "/invoice\\u202Etxt.scr:" + shown_name);

  list.SelectRow(row);
  Pump(50);
  EXPECT_EQ(window_->detail_value(1037)->GetLabel().utf8_string(), shown_name);
  EXPECT_EQ(window_->model().Row(row).cells[kColContentType], "Executable (EXE)");
  SaveScreenshot(window_, "escaped_names");

  // The action goes to the stream the disk holds, under its real name.
  std::optional<StreamAddress> address = window_->model().AddressOf(window_->model().Row(row));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->name, stream_);
  std::unique_ptr<StreamReader> reader = address->source->OpenStream(address->base, address->name);
  ASSERT_TRUE(reader);
  char head[2] = {};
  EXPECT_EQ(reader->Read(head, 2), 2);
  EXPECT_EQ(std::string(head, 2), "MZ");

  list.SelectRow(RowNamed("Zone.Identifier"));
  Pump(50);
  ASSERT_TRUE(window_->came_from()->IsShown());
  EXPECT_EQ(window_->came_from()->GetLabel().utf8_string(), "Came from: Internet, https://x/\\u202Eexe.pdf");
  EXPECT_EQ(window_->came_from()->GetToolTipText().utf8_string(), "Came from: Internet, https://x/\\u202Eexe.pdf");
}

}  // namespace
}  // namespace tessivar::gui::test
