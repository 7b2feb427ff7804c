// Hashes of streams and the online lookups: the order, the URLs and the VirusTotal page's bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include "actions/online_check.h"
#include "actions/stream_hash.h"
#include "platform/digest.h"
#include "stream_actions_fakes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

TEST(Digests, KnownVectors) {
  MemoryStreamSource source;
  struct Case {
    std::string content, md5, sha256;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto address = source.Add("/f", "s" + std::to_string(c.content.size()), c.content);
    std::string md5, sha256;
    ASSERT_TRUE(GetMD5ChecksumOfFile(address, md5));
    EXPECT_EQ(md5, c.md5);
    ASSERT_TRUE(GetSHA256ChecksumOfFile(address, sha256));
    EXPECT_EQ(sha256, c.sha256);
    md5.clear(), sha256.clear();
    ASSERT_TRUE(GetStreamChecksums(address, md5, sha256));
    EXPECT_EQ(md5, c.md5);
    EXPECT_EQ(sha256, c.sha256);
  }
}

TEST(Digests, AStreamThatCantBeReadGivesNoDigest) {
  MemoryStreamSource source;
  auto address = source.Add("/f", "s", std::string(50000, 'x'));
  source.fail_after_bytes = 20000;
  std::string md5 = "untouched";
  EXPECT_FALSE(GetMD5ChecksumOfFile(address, md5));
  EXPECT_EQ(md5, "untouched");
  EXPECT_FALSE(GetMD5ChecksumOfFile(StreamAddress{&source, "/f", "gone"}, md5));
}

TEST(OnlineLookup, UrlsAndDisplayName) {
  std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  EXPECT_EQ(ThreatExpertUrl(md5), "http://www.threatexpert.com/report.aspx?md5=" + md5);
  EXPECT_EQ(MalwareHashUrl(md5), "http://www.malwarehash.com/result.php?hash=" + md5);
  EXPECT_EQ(OnlineDisplayName("/mnt/x/docs/report.doc:payload.exe"), "report.doc:payload.exe");
  EXPECT_EQ(OnlineDisplayName("/mnt/x/:root"), ":root");
  EXPECT_EQ(OnlineDisplayName("no-slash:s"), "");
  EXPECT_EQ(FileUri("/tmp/Tessivar_Temp-0/VirusTotalCheck_12.html"), "file:///tmp/Tessivar_Temp-0/VirusTotalCheck_12.html");
  EXPECT_EQ(FileUri("/a b/%#?é"), "file:///a%20b/%25%23%3F%C3%A9");
}

TEST(OnlineLookup, ThePageIsTheTemplateByteForByte) {
  std::string expected =
      "\t<html><head><script type='text/javascript'>"
      "\twindow.onload = OnPageLoad;function OnPageLoad(){document.consulta.submit();}"
      "\t</script> </head> <body>"
      "\t<center><h1> <font color='blue'> VirusTotal Threat Report </font> </h1></center><br>"
      "\t<center><div style='background-color:#c4cbf2;width:450;margin-left:0px;border:1px solid black;' >"
      "\t<br><form name='consulta' action='http://www.virustotal.com/vt/en/consultamd5' method='post'>"
      "\t<p style='margin-left:60px;text-align:left;'>MD5 Hash of File: <span style='color:red'>report.doc:payload.exe</span> <br>"
      "\t\t<input type='text' name='hash' size='50' value='900150983cd24fb0d6963f7d28e17f72'>"
      "\t<input type='hidden' name='x' value='138'><input type='hidden' name='y' value='24'>"
      "\t<br><br><input type=submit value='SUBMIT' style='height:40px; width: 150px;font-weight:bold; margin-left:100px'></form>"
      "\t<p>&nbsp;</p></div> </center>"
      "\t<h4> [Note: Click on SUBMIT button if you are not redirected to www.virustotal.com automatically]</h4>"
      "\t</body></html>";
  EXPECT_EQ(VirusTotalPageText("report.doc:payload.exe", "900150983cd24fb0d6963f7d28e17f72"), expected);
}

TEST(OnlineLookup, TheDisplayNameIsEscapedInThePage) {
  std::string page = VirusTotalPageText("a<script>alert('x')</script>&\"b\":s", "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("<span style='color:red'>a&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;b&quot;:s</span>"),
            std::string::npos);
  std::string long_name(600, 'n');
  EXPECT_NE(VirusTotalPageText(long_name, "").find(std::string(519, 'n') + "</span>"), std::string::npos);
  EXPECT_EQ(VirusTotalPageText(long_name, "").find(std::string(520, 'n')), std::string::npos);
}

class OnlineVerification : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv tmpdir{"TMPDIR", dir.path()};
  MemoryStreamSource source;
  RecordingLauncher launcher;
  StreamAddress address = source.Add("/mnt/x/docs/report.doc", "payload.exe", "abc");
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
};

TEST_F(OnlineVerification, OpensTheChosenServicesInTheFixedOrder) {
  GeneralOptions options;
  options.Threat_VirusTotal = options.Threat_Expert = options.Threat_Malwarehash = true;
  ActionResult result = OnlineThreatVerification(address, options, launcher);
  ASSERT_TRUE(result.done());
  auto opened = launcher.opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], ThreatExpertUrl(md5));
  EXPECT_EQ(opened[1], MalwareHashUrl(md5));
  std::string folder = dir.path() + "/Tessivar_Temp-" + std::to_string(geteuid()) + "/";
  ASSERT_EQ(result.path.rfind(folder + "VirusTotalCheck_", 0), 0u) << result.path;
  EXPECT_EQ(opened[2], FileUri(result.path));
  EXPECT_EQ(ReadFile(result.path), VirusTotalPageText("report.doc:payload.exe", md5));
}

// A browser that can't be started is said, with each address or page and the desktop's reason.
TEST_F(OnlineVerification, ABrowserThatFailsIsSaidWithItsReason) {
  GeneralOptions options;
  options.Threat_VirusTotal = options.Threat_Expert = true;
  launcher.open_result = false;
  ActionResult result = OnlineThreatVerification(address, options, launcher);
  EXPECT_EQ(result.status, ActionResult::kFailed);
  EXPECT_EQ(result.message, kMsgBrowserFailed);
  EXPECT_EQ(result.detail, ThreatExpertUrl(md5) + " (Failed to execute default browser); " + result.path +
                               " (Failed to execute default browser)");
}

TEST_F(OnlineVerification, EachServiceOnlyWhenChosen) {
  struct Case {
    bool vt, expert, hash;
    size_t opened;
  } cases[] = {{false, false, false, 0}, {false, true, false, 1}, {false, false, true, 1}, {true, false, false, 1}};
  for (const auto& c : cases) {
    RecordingLauncher recorder;
    GeneralOptions options;
    options.Threat_VirusTotal = c.vt, options.Threat_Expert = c.expert, options.Threat_Malwarehash = c.hash;
    EXPECT_TRUE(OnlineThreatVerification(address, options, recorder).done()) << "the hash is computed even so";
    auto opened = recorder.opened();
    ASSERT_EQ(opened.size(), c.opened);
    if (c.expert) {
      EXPECT_EQ(opened[0], ThreatExpertUrl(md5));
    }
    if (c.hash) {
      EXPECT_EQ(opened[0], MalwareHashUrl(md5));
    }
    if (c.vt) {
      EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
    }
  }
}

TEST_F(OnlineVerification, AFailedOpeningDoesNotStopTheOthers) {
  launcher.open_result = false;
  EXPECT_TRUE(VerifyThreatOnline(md5, true, true, true, "report.doc:payload.exe", launcher));
  EXPECT_EQ(launcher.opened().size(), 3u);
  std::string page;
  EXPECT_FALSE(VerifyThreatUsingVirusTotal(md5, "x", launcher, &page)) << "the desktop refused the page";
  EXPECT_FALSE(page.empty());
}

TEST_F(OnlineVerification, AStreamThatIsGoneContactsNoService) {
  GeneralOptions options;
  options.Threat_VirusTotal = options.Threat_Expert = options.Threat_Malwarehash = true;
  ActionResult result = OnlineThreatVerification(StreamAddress{&source, "/mnt/x/a", "gone"}, options, launcher);
  EXPECT_EQ(result.status, ActionResult::kFailed);
  EXPECT_EQ(result.message, kMsgMd5Failed);
  EXPECT_TRUE(launcher.opened().empty());
}

TEST_F(OnlineVerification, AnEmptyStreamIsLookedUpWithTheDigestOfNothing) {
  GeneralOptions options;
  options.Threat_VirusTotal = false;
  options.Threat_Expert = true;
  ASSERT_TRUE(OnlineThreatVerification(source.Add("/mnt/x/a", "empty", ""), options, launcher).done());
  EXPECT_EQ(launcher.opened(), std::vector<std::string>{ThreatExpertUrl("d41d8cd98f00b204e9800998ecf8427e")});
}

}  // namespace
}  // namespace tessivar::test
