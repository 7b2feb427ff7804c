// The two settings records and their files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "settings/thread_count.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/scan_options.h"
#include "support/default_thread_count.h"
#include "support/test_support.h"

namespace tessivar {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class ScanSettingsFileTest : public ::testing::Test {
 protected:
  std::string FilePath() const { return temp_.path() + "/Tessivar_ScanSettings.ini"; }
  void WriteSettings(const std::string& lines) { WriteFile(FilePath(), "[Morvandil_Scan_Settings]\r\n" + lines); }
  TempDir temp_;
};

void ExpectScanDefaults(const ScanOptions& o) {
  EXPECT_TRUE(o.ScanSubfolders);
  EXPECT_TRUE(o.CheckStreamInFolder);
  EXPECT_FALSE(o.IgnoreKnownStreams);
  EXPECT_TRUE(o.IgnoreZeroSizeStreams);
  EXPECT_FALSE(o.UseSearchFilter);
  EXPECT_EQ(o.ScanSearchFilter, "exe;dll;jpg;bmp;gif;avi;mpeg;wmv");
  EXPECT_FALSE(o.ModernKnownStreams);
}

TEST_F(ScanSettingsFileTest, MissingFileGivesDefaultsAndCreatesNothing) {
  ScanOptions options;
  options.ScanSubfolders = false;
  options.ScanSearchFilter = "changed";
  EXPECT_FALSE(LoadScanOptions(temp_.path(), options));
  ExpectScanDefaults(options);
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(ScanSettingsFileTest, FileWithoutTheSectionGivesDefaults) {
  for (const char* content : {"", "[Other]\r\nScanSubfolders=0\r\n"}) {
    WriteFile(FilePath(), content);
    ScanOptions options;
    options.IgnoreKnownStreams = true;
    EXPECT_TRUE(LoadScanOptions(temp_.path(), options)) << content;
    ExpectScanDefaults(options);
  }
}

TEST_F(ScanSettingsFileTest, SaveWritesEveryKeyInOrder) {
  ASSERT_TRUE(SaveScanOptions(temp_.path(), ScanOptions{}));
  EXPECT_EQ(ReadFile(FilePath()),
            "[Morvandil_Scan_Settings]\r\n"
            "ScanSubfolders=1\r\n"
            "CheckStreamInFolder=1\r\n"
            "IgnoreKnownStreams=0\r\n"
            "IgnoreZeroSizeStreams=1\r\n"
            "UseSearchFilter=0\r\n"
            "ScanSearchFilter=exe;dll;jpg;bmp;gif;avi;mpeg;wmv\r\n"
            "ModernKnownStreams=0\r\n"
            "ShadowCopies=0\r\n"
            "DeletedFiles=0\r\n"
            "YaraRules=\r\n"
            "KnownBadHashes=\r\n"
            "KnownGoodHashes=\r\n"
            "YaraMaxBytes=268435456\r\n"
            "YaraTimeoutSeconds=60\r\n");
}

TEST_F(ScanSettingsFileTest, RoundTripOfChangedValues) {
  ScanOptions saved;
  saved.ScanSubfolders = false;
  saved.CheckStreamInFolder = false;  // "Turn-off FOLDER scan" ticked
  saved.IgnoreKnownStreams = true;
  saved.IgnoreZeroSizeStreams = false;
  saved.UseSearchFilter = true;
  saved.ScanSearchFilter = "txt;doc";
  saved.ModernKnownStreams = true;
  saved.ShadowCopies = true;
  saved.DeletedFiles = true;
  saved.YaraRules = "/rules/beacon.yar";
  saved.KnownBadHashes = "/lists/bad.txt";
  saved.KnownGoodHashes = "/lists/good.txt";
  saved.YaraMaxBytes = int64_t{5} << 30;  // past 32 bits
  saved.YaraTimeoutSeconds = 7;
  ASSERT_TRUE(SaveScanOptions(temp_.path(), saved));
  ASSERT_TRUE(SaveScanOptions(temp_.path(), saved));  // a second save changes nothing
  ScanOptions loaded;
  ASSERT_TRUE(LoadScanOptions(temp_.path(), loaded));
  EXPECT_FALSE(loaded.ScanSubfolders);
  EXPECT_FALSE(loaded.CheckStreamInFolder);
  EXPECT_TRUE(loaded.IgnoreKnownStreams);
  EXPECT_FALSE(loaded.IgnoreZeroSizeStreams);
  EXPECT_TRUE(loaded.UseSearchFilter);
  EXPECT_EQ(loaded.ScanSearchFilter, "txt;doc");
  EXPECT_TRUE(loaded.ModernKnownStreams);
  EXPECT_TRUE(loaded.ShadowCopies);
  EXPECT_TRUE(loaded.DeletedFiles);
  EXPECT_EQ(loaded.YaraRules, "/rules/beacon.yar");
  EXPECT_EQ(loaded.KnownBadHashes, "/lists/bad.txt");
  EXPECT_EQ(loaded.KnownGoodHashes, "/lists/good.txt");
  EXPECT_EQ(loaded.YaraMaxBytes, int64_t{5} << 30);
  EXPECT_EQ(loaded.YaraTimeoutSeconds, 7);
  const std::string content = ReadFile(FilePath());
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 15);
}

TEST_F(ScanSettingsFileTest, PartialFileKeepsStoredValuesAndDefaultsTheRest) {
  WriteSettings("scansubfolders=0\r\nIgnoreKnownStreams=2\r\nIgnoreZeroSizeStreams=off\r\nScanSearchFilter=\r\n"
                "YaraMaxBytes=-5\r\nYaraTimeoutSeconds=5min\r\n");
  ScanOptions options;
  ASSERT_TRUE(LoadScanOptions(temp_.path(), options));
  EXPECT_FALSE(options.ScanSubfolders);        // found in small letters
  EXPECT_TRUE(options.CheckStreamInFolder);    // missing: default
  EXPECT_TRUE(options.IgnoreKnownStreams);     // 2 counts as on
  EXPECT_FALSE(options.IgnoreZeroSizeStreams); // no digits counts as off
  EXPECT_FALSE(options.UseSearchFilter);
  EXPECT_EQ(options.ScanSearchFilter, "exe;dll;jpg;bmp;gif;avi;mpeg;wmv");  // empty: default
  EXPECT_EQ(options.YaraMaxBytes, 256 << 20);  // not a positive number: default
  EXPECT_EQ(options.YaraTimeoutSeconds, 60);     // a unit after the number: default, never 5
}

TEST_F(ScanSettingsFileTest, SaveIntoUnwritableFolderFails) {
  WriteFile(temp_.path() + "/file", "x");
  EXPECT_FALSE(SaveScanOptions(temp_.path() + "/file", ScanOptions{}));
  EXPECT_FALSE(SaveScanOptions("/proc", ScanOptions{}));
  EXPECT_FALSE(std::filesystem::exists("/proc/Tessivar_ScanSettings.ini"));
}

TEST_F(ScanSettingsFileTest, LaterKeysAreWrittenEvenWhenOneFails) {
  // A filter with a line break can't be stored; the save still succeeds and keeps the old filter.
  WriteSettings("ScanSearchFilter=old\r\n");
  ScanOptions options;
  options.ScanSubfolders = false;
  options.ScanSearchFilter = "a\nb";
  EXPECT_TRUE(SaveScanOptions(temp_.path(), options));
  ScanOptions loaded;
  ASSERT_TRUE(LoadScanOptions(temp_.path(), loaded));
  EXPECT_FALSE(loaded.ScanSubfolders);
  EXPECT_EQ(loaded.ScanSearchFilter, "old");
}

class GeneralOptionsFileTest : public ::testing::Test {
 protected:
  std::string FilePath() const { return temp_.path() + "/Tessivar_GlobalOptions.ini"; }
  void WriteOptions(const std::string& lines) { WriteFile(FilePath(), "[Morvandil_Global_Options]\r\n" + lines); }
  TempDir temp_;
};

TEST_F(GeneralOptionsFileTest, MissingFileGivesTheFirstRunRecord) {
  GeneralOptions options;
  options.Threat_Expert = true;
  options.MaximumThreadCount = 7;
  EXPECT_FALSE(LoadGeneralOptions(temp_.path(), options));
  EXPECT_TRUE(test::IsDefaultThreadCount(options.MaximumThreadCount));
  EXPECT_TRUE(options.UseDefaultThreadCount);
  EXPECT_TRUE(options.Threat_VirusTotal);
  EXPECT_FALSE(options.Threat_Expert);
  EXPECT_FALSE(options.Threat_Malwarehash);
  EXPECT_TRUE(options.ShowWarning);
  EXPECT_FALSE(options.RunAtStartup);
  EXPECT_FALSE(options.UseDefaultApp);
  EXPECT_EQ(options.ExecutableStream_AppPath, DefaultViewerAppPath(true));
  EXPECT_EQ(options.NonExecutableStream_AppPath, DefaultViewerAppPath(false));
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(GeneralOptionsFileTest, ExistingFileWithoutKeysTurnsDefaultThreadCountOff) {
  WriteFile(FilePath(), "");
  GeneralOptions options;
  ASSERT_TRUE(LoadGeneralOptions(temp_.path(), options));
  EXPECT_FALSE(options.UseDefaultThreadCount);
  EXPECT_TRUE(test::IsDefaultThreadCount(options.MaximumThreadCount));
  EXPECT_TRUE(options.Threat_VirusTotal);
  EXPECT_TRUE(options.ShowWarning);
  EXPECT_EQ(options.ExecutableStream_AppPath, DefaultViewerAppPath(true));
  EXPECT_EQ(options.NonExecutableStream_AppPath, DefaultViewerAppPath(false));
}

TEST_F(GeneralOptionsFileTest, ThreadCountRules) {
  constexpr uint32_t kComputed = UINT32_MAX;  // the default, computed from the memory available
  const struct {
    const char* stored;
    uint32_t expected;
  } cases[] = {
      {"MaximumThreadCount=6000", kComputed}, {"MaximumThreadCount=-1", kComputed},
      {"MaximumThreadCount=5001", kComputed}, {"MaximumThreadCount=99999999999", kComputed},
      {"MaximumThreadCount=5000", 5000},      {"MaximumThreadCount=0", 0},
      {"MaximumThreadCount=  42x", 42},       {"MaximumThreadCount=none", 0},
      {"MaximumThreadCount=", kComputed},     {"Other=1", kComputed},
  };
  for (const auto& c : cases) {
    WriteOptions(std::string(c.stored) + "\r\n");
    GeneralOptions options;
    ASSERT_TRUE(LoadGeneralOptions(temp_.path(), options));
    if (c.expected == kComputed) {
      EXPECT_TRUE(test::IsDefaultThreadCount(options.MaximumThreadCount)) << c.stored << ": " << options.MaximumThreadCount;
    } else {
      EXPECT_EQ(options.MaximumThreadCount, c.expected) << c.stored;
    }
  }
}

TEST_F(GeneralOptionsFileTest, StoredValuesAreRead) {
  WriteOptions(
      "RunAtStartup=1\r\nUseDefaultApp=1\r\nShowWarning=0\r\nThreat_VirusTotal=0\r\nthreat_expert=1\r\n"
      "Threat_Malwarehash=3\r\nMaximumThreadCount=250\r\nUseDefaultThreadCount=1\r\n"
      "ExecutableStream_AppPath=/usr/bin/hexedit\r\nNonExecutableStream_AppPath=\"/opt/my viewer\"\r\n");
  GeneralOptions options;
  ASSERT_TRUE(LoadGeneralOptions(temp_.path(), options));
  EXPECT_TRUE(options.RunAtStartup);
  EXPECT_TRUE(options.UseDefaultApp);
  EXPECT_FALSE(options.ShowWarning);
  EXPECT_FALSE(options.Threat_VirusTotal);
  EXPECT_TRUE(options.Threat_Expert);
  EXPECT_TRUE(options.Threat_Malwarehash);
  EXPECT_EQ(options.MaximumThreadCount, 250u);
  EXPECT_TRUE(options.UseDefaultThreadCount);
  EXPECT_EQ(options.ExecutableStream_AppPath, "/usr/bin/hexedit");
  EXPECT_EQ(options.NonExecutableStream_AppPath, "/opt/my viewer");
}

TEST_F(GeneralOptionsFileTest, SaveWritesEveryKeyInOrder) {
  GeneralOptions options;
  options.MaximumThreadCount = 4990;
  options.ExecutableStream_AppPath = "/usr/bin/xxd";
  options.NonExecutableStream_AppPath = "/usr/bin/gedit";
  ASSERT_TRUE(SaveGeneralOptions(temp_.path(), options));
  EXPECT_EQ(ReadFile(FilePath()),
            "[Morvandil_Global_Options]\r\n"
            "RunAtStartup=0\r\n"
            "UseDefaultApp=0\r\n"
            "ShowWarning=1\r\n"
            "Threat_VirusTotal=1\r\n"
            "Threat_Expert=0\r\n"
            "Threat_Malwarehash=0\r\n"
            "MaximumThreadCount=4990\r\n"
            "UseDefaultThreadCount=1\r\n"
            "ExecutableStream_AppPath=/usr/bin/xxd\r\n"
            "NonExecutableStream_AppPath=/usr/bin/gedit\r\n"
            "UpdateServerUrl=http://updates.tessivar.example\r\n");
}

TEST_F(GeneralOptionsFileTest, EmptyViewerPathReadsBackAsTheDefault) {
  GeneralOptions options;
  options.UseDefaultThreadCount = false;
  options.MaximumThreadCount = 0;
  options.ExecutableStream_AppPath = "";
  options.NonExecutableStream_AppPath = "";
  ASSERT_TRUE(SaveGeneralOptions(temp_.path(), options));
  GeneralOptions loaded;
  ASSERT_TRUE(LoadGeneralOptions(temp_.path(), loaded));
  EXPECT_EQ(loaded.ExecutableStream_AppPath, DefaultViewerAppPath(true));
  EXPECT_EQ(loaded.NonExecutableStream_AppPath, DefaultViewerAppPath(false));
  EXPECT_FALSE(loaded.UseDefaultThreadCount);
  EXPECT_EQ(loaded.MaximumThreadCount, 0u);
}

TEST_F(GeneralOptionsFileTest, SaveFailsWhenTheFirstKeyCannotBeWritten) {
  EXPECT_FALSE(SaveGeneralOptions("/proc", GeneralOptions{}));
  WriteFile(temp_.path() + "/file", "x");
  EXPECT_FALSE(SaveGeneralOptions(temp_.path() + "/file", GeneralOptions{}));
}

}  // namespace
}  // namespace tessivar
