// "Scan Settings" and "General Options": opened on a scratch settings folder, driven through
// their handlers, pickers answered by the scripted prompts.

#include <fstream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "gui/options_dialog.h"
#include "gui/scan_settings_dialog.h"
#include "gui_test_support.h"
#include "platform/autostart.h"
#include "settings/thread_count.h"
#include "support/default_thread_count.h"

namespace tessivar::gui::test {
namespace {

namespace fs = std::filesystem;

// Without a window manager a new dialog may take a while to be mapped.
void ShowForScreenshot(wxDialog& dialog) {
  dialog.Show();
  EXPECT_TRUE(PumpUntil([&] { return dialog.IsShownOnScreen(); }, 5000));
  Pump(300);
}

class SettingsDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tessivar-settings-" + std::to_string(getpid()));
    fs::create_directories(folder_ / "config");
    // The autostart entry goes under the scratch folder, not the user's own.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_home_ = old;
    had_config_home_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (had_config_home_) setenv("XDG_CONFIG_HOME", old_config_home_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(folder_);
  }
  std::string folder() const { return folder_.string(); }

  ScriptedPrompts prompts_;
  fs::path folder_;
  std::string old_config_home_;
  bool had_config_home_ = false;
};

TEST_F(SettingsDialogsTest, ScanSettingsOpenWithTheDefaultsAndTheInvertedFolderBox) {
  ScanSettingsDialog dialog(nullptr, prompts_, folder());
  EXPECT_EQ(dialog.GetTitle(), "Scan Settings");
  EXPECT_TRUE(dialog.subfolders()->GetValue());
  EXPECT_FALSE(dialog.folders_off()->GetValue());
  EXPECT_TRUE(dialog.ignore_empty()->GetValue());
  EXPECT_FALSE(dialog.ignore_known()->GetValue());
  EXPECT_FALSE(dialog.shadow_copies()->GetValue()) << "shadow copies are off by default";
  EXPECT_EQ(dialog.folders_off()->GetLabel(), "Turn-off FOLDER scan for streams.");
  EXPECT_FALSE(fs::exists(folder_ / kScanSettingsFileName));  // nothing written until Save
  ShowForScreenshot(dialog);
  SaveScreenshot(&dialog, "scan_settings_dialog");
  dialog.Hide();
  Pump(100);
}

TEST_F(SettingsDialogsTest, ScanSettingsSaveStoresTheBoxesAndReopenShowsThem) {
  const std::string rules = (folder_ / "beacon.yar").string(), baseline = (folder_ / "baseline.txt").string();
  std::ofstream(rules) << "rule beacon { strings: $a = \"beacon\" condition: $a }\n";
  std::ofstream(baseline) << "d41d8cd98f00b204e9800998ecf8427e\n";
  {
    ScanSettingsDialog dialog(nullptr, prompts_, folder());
    dialog.folders_off()->SetValue(true);
    dialog.subfolders()->SetValue(false);
    dialog.ignore_known()->SetValue(true);
    dialog.yara_rules()->SetValue(rules);
    // Browse fills the field with the chosen file.
    ASSERT_EQ(dialog.browse_buttons().size(), 3u);
    prompts_.file_answers.push_back(wxString(baseline));
    wxCommandEvent click(wxEVT_BUTTON, dialog.browse_buttons()[2]->GetId());
    click.SetEventObject(dialog.browse_buttons()[2]);
    dialog.browse_buttons()[2]->ProcessWindowEvent(click);
    ASSERT_EQ(prompts_.file_requests.size(), 1u);
    EXPECT_EQ(prompts_.file_requests[0].name, "Select a list of known-good hashes");
    EXPECT_EQ(dialog.known_good()->GetValue(), baseline);
    dialog.shadow_copies()->SetValue(true);
    EXPECT_FALSE(dialog.deleted_files()->GetValue()) << "off by default";
    dialog.deleted_files()->SetValue(true);
    dialog.OnSave();
  }
  ScanOptions stored;
  ASSERT_TRUE(LoadScanOptions(folder(), stored));
  EXPECT_FALSE(stored.CheckStreamInFolder);
  EXPECT_FALSE(stored.ScanSubfolders);
  EXPECT_TRUE(stored.IgnoreKnownStreams);
  EXPECT_TRUE(stored.IgnoreZeroSizeStreams);
  EXPECT_TRUE(stored.ShadowCopies);
  EXPECT_TRUE(stored.DeletedFiles);
  EXPECT_EQ(stored.YaraRules, rules);
  EXPECT_EQ(stored.KnownBadHashes, "");
  EXPECT_EQ(stored.KnownGoodHashes, baseline);
  ScanSettingsDialog again(nullptr, prompts_, folder());
  EXPECT_TRUE(again.folders_off()->GetValue());
  EXPECT_TRUE(again.shadow_copies()->GetValue());
  EXPECT_EQ(again.yara_rules()->GetValue(), rules);
  EXPECT_TRUE(prompts_.messages.empty());
}

// Rules or lists a scan could not use are refused on Save, with the path and the reason; nothing
// is written.
TEST_F(SettingsDialogsTest, ScanSettingsSaveRefusesRulesThatCantBeUsed) {
  ScanSettingsDialog dialog(nullptr, prompts_, folder());
  dialog.yara_rules()->SetValue("/no/such/rules.yar");
  dialog.OnSave();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text.rfind(kHuntRefused, 0), 0u);
  EXPECT_NE(prompts_.messages[0].text.find("/no/such/rules.yar"), std::string::npos) << prompts_.messages[0].text;
  EXPECT_FALSE(fs::exists(folder_ / kScanSettingsFileName));
}

TEST_F(SettingsDialogsTest, FailedSaveNamesTheSettingsFolder) {
  // A folder under a plain file can't be made, even by root.
  std::ofstream((folder_ / "plain").string()) << "x";
  std::string missing = (folder_ / "plain" / "such").string();
  ScanSettingsDialog scan(nullptr, prompts_, missing);
  scan.OnSave();
  COptionsDlg options(nullptr, prompts_, missing);
  options.OnBnClickedOk();
  std::string expected = "Failed to save scan settings to following folder\n" + missing +
                         "\n\nMake sure you have write access to this folder.";
  ASSERT_EQ(prompts_.messages.size(), 2u);
  for (const ShownMessage& m : prompts_.messages) {
    EXPECT_EQ(m.text, expected);
    EXPECT_EQ(m.icon, MessageIcon::kError);
  }
}

TEST_F(SettingsDialogsTest, OptionsOpenWithTheDefaults) {
  COptionsDlg dialog(nullptr, prompts_, folder());
  EXPECT_EQ(dialog.GetTitle(), "General Options");
  EXPECT_TRUE(dialog.use_default_count()->GetValue());
  EXPECT_EQ(dialog.thread_slider()->GetMin(), 0);
  EXPECT_EQ(dialog.thread_slider()->GetMax(), 5000);
  EXPECT_TRUE(tessivar::test::IsDefaultThreadCount(static_cast<uint32_t>(dialog.thread_slider()->GetValue())));
  EXPECT_TRUE(dialog.check_box(1077)->GetValue());   // VirusTotal
  EXPECT_FALSE(dialog.check_box(1078)->GetValue());  // ThreatExpert
  EXPECT_FALSE(dialog.check_box(1079)->GetValue());  // Malware Hash
  EXPECT_FALSE(dialog.check_box(1059)->GetValue());
  EXPECT_TRUE(dialog.check_box(1060)->GetValue());
  EXPECT_FALSE(dialog.check_box(1061)->GetValue());
  EXPECT_EQ(dialog.check_box(1061)->GetLabel(), "Run Tessivar when I log in");
  EXPECT_EQ(dialog.executable_viewer()->GetValue().utf8_string(), DefaultViewerAppPath(true));
  ShowForScreenshot(dialog);
  SaveScreenshot(&dialog, "general_options_dialog");
  dialog.Hide();
  Pump(100);
}

TEST_F(SettingsDialogsTest, SliderRules) {
  COptionsDlg dialog(nullptr, prompts_, folder());
  // A key or a click beside the thumb: the number follows, rounded down; the box stays.
  dialog.OnSliderMoved(1237, false);
  EXPECT_EQ(dialog.thread_count()->GetValue(), "1230");
  EXPECT_TRUE(dialog.use_default_count()->GetValue());
  // A drag with the mouse unticks it.
  dialog.OnSliderMoved(4999, true);
  EXPECT_EQ(dialog.thread_count()->GetValue(), "4990");
  EXPECT_FALSE(dialog.use_default_count()->GetValue());
  // Ticking it moves the slider to the computed default.
  dialog.use_default_count()->SetValue(true);
  dialog.OnUseDefaultThreadCount();
  EXPECT_TRUE(tessivar::test::IsDefaultThreadCount(static_cast<uint32_t>(dialog.thread_slider()->GetValue())));
}

TEST_F(SettingsDialogsTest, OptionsSaveTakesTheSliderRoundedDownAndWritesTheAutostartEntry) {
  {
    COptionsDlg dialog(nullptr, prompts_, folder());
    dialog.thread_slider()->SetValue(4999);
    dialog.use_default_count()->SetValue(false);
    dialog.thread_count()->SetValue("12");  // typed: not read
    dialog.check_box(1078)->SetValue(true);
    dialog.check_box(1061)->SetValue(true);
    dialog.OnBnClickedOk();
  }
  GeneralOptions stored;
  ASSERT_TRUE(LoadGeneralOptions(folder(), stored));
  EXPECT_EQ(stored.MaximumThreadCount, 4990u);
  EXPECT_FALSE(stored.UseDefaultThreadCount);
  EXPECT_TRUE(stored.Threat_Expert);
  EXPECT_TRUE(stored.RunAtStartup);
  EXPECT_TRUE(fs::exists(AutostartEntryPath()));
  EXPECT_EQ(AutostartEntryPath().rfind((folder_ / "config").string(), 0), 0u);
  {
    COptionsDlg dialog(nullptr, prompts_, folder());
    EXPECT_EQ(dialog.thread_slider()->GetValue(), 4990);
    dialog.check_box(1061)->SetValue(false);
    dialog.OnBnClickedOk();
  }
  EXPECT_FALSE(fs::exists(AutostartEntryPath()));
}

TEST_F(SettingsDialogsTest, BrowseFillsTheViewerAndCancelKeepsIt) {
  COptionsDlg dialog(nullptr, prompts_, folder());
  wxString before = dialog.other_viewer()->GetValue();
  dialog.OnBrowse(false);  // cancelled
  EXPECT_EQ(dialog.other_viewer()->GetValue(), before);
  prompts_.file_answers.push_back(wxString("/usr/bin/okteta"));
  dialog.OnBrowse(true);
  EXPECT_EQ(dialog.executable_viewer()->GetValue(), "/usr/bin/okteta");
  ASSERT_EQ(prompts_.file_requests.size(), 2u);
  EXPECT_EQ(prompts_.file_requests[1].filter.rfind("All files", 0), 0u);
}

}  // namespace
}  // namespace tessivar::gui::test
