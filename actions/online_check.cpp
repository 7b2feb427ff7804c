/*
 * Passes a stream's hash to the chosen lookup services by having the desktop open addresses.
 * OnlineThreatVerification computes the MD5 once; VerifyThreatOnline then opens two of the
 * services by plain address, while VirusTotal goes through a local page whose form posts the hash.
 * A lookup that will not open does not stop the next one: the reasons collect in one string, and
 * any text in it makes the result a failure. OnlineLookupUrls stands apart, building addresses
 * without opening them.
 */
#include "actions/online_check.h"

#include "actions/report.h"
#include "actions/stream_hash.h"
#include "actions/temp_names.h"
#include "platform/output_file.h"

namespace tessivar {

std::string ThreatExpertUrl(const std::string& md5) { return kThreatExpertLookup + md5; }
std::string MalwareHashUrl(const std::string& md5) { return kMalwareHashLookup + md5; }

std::vector<std::string> OnlineLookupUrls(const std::string& md5, const std::string& sha256,
                                          const GeneralOptions& options) {
  std::vector<std::string> urls;
  if (options.Threat_Expert) urls.push_back(kThreatExpertHttpsLookup + md5);
  if (options.Threat_Malwarehash) urls.push_back(kMalwareHashHttpsLookup + md5);
  if (options.Threat_VirusTotal) urls.push_back(kVirusTotalFileReport + sha256);
  return urls;
}

// "/home/u/notes.txt:extra" gives "notes.txt:extra".
std::string OnlineDisplayName(const std::string& stream_path) {
  size_t slash = stream_path.rfind('/');
  return slash == std::string::npos ? std::string() : stream_path.substr(slash + 1);
}

// The script submits the form by its name, consulta, so the two must change together. The name is
// cut before escaping, so that the limit counts its own bytes and cannot split an entity such as
// "&amp;".
std::string VirusTotalPageText(const std::string& display_name, const std::string& md5) {
  // Being a std::string, this makes each + join text; two bare literals could not be added.
  const std::string tab = "\t";
  return tab + "<html><head><script type='text/javascript'>" +
         tab + "window.onload = OnPageLoad;function OnPageLoad(){document.consulta.submit();}" +
         tab + "</script> </head> <body>" +
         tab + "<center><h1> <font color='blue'> VirusTotal Threat Report </font> </h1></center><br>" +
         tab + "<center><div style='background-color:#c4cbf2;width:450;margin-left:0px;border:1px solid black;' >" +
         tab + "<br><form name='consulta' action='" + kVirusTotalMd5Endpoint + "' method='post'>" +
         tab + "<p style='margin-left:60px;text-align:left;'>MD5 Hash of File: <span style='color:red'>" +
         HtmlEscape(CutUtf8(display_name, 519)) + "</span> <br>" +
         tab + tab + "<input type='text' name='hash' size='50' value='" + HtmlEscape(md5) + "'>" +
         tab + "<input type='hidden' name='x' value='138'><input type='hidden' name='y' value='24'>" +
         tab + "<br><br><input type=submit value='SUBMIT' style='height:40px; width: 150px;font-weight:bold; "
               "margin-left:100px'></form>" +
         tab + "<p>&nbsp;</p></div> </center>" +
         tab + "<h4> [Note: Click on SUBMIT button if you are not redirected to " + kVirusTotalDomain +
         " automatically]</h4>" +
         tab + "</body></html>";
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  return uri;
}

bool VerifyThreatUsingVirusTotal(const std::string& md5, const std::string& display_name, Launcher& launcher,
                                 std::string* page_path, std::string* why) {
  auto page = OutputFile::CreateInTempFolder(VirusTotalPageName(DrawTempFileNumber()));
  if (!page) {
    if (why) *why = "the lookup page could not be written to the temporary folder";
    return false;
  }
  std::string text = VirusTotalPageText(display_name, md5);
  // The page is closed before the launch, so the browser finds it complete. Only a page that
  // failed to be written is removed; one the desktop refused stays on disk.
  if (!page->Write(text.data(), text.size()) || !page->Close()) {
    if (why) *why = page->path() + " could not be written";
    page->Remove();
    return false;
  }
  // Set before the launch, so the caller learns the path even when the desktop refuses the page.
  if (page_path) *page_path = page->path();
  std::string reason;
  if (launcher.OpenWithDesktop(FileUri(page->path()), &reason)) return true;
  if (why) *why = page->path() + " (" + reason + ")";
  return false;
}

bool VerifyThreatOnline(const std::string& md5, bool virus_total, bool threat_expert, bool malware_hash,
                        const std::string& display_name, Launcher& launcher, std::string* page_path,
                        std::string* failures) {
  // Puts "; " before every entry but the first; without a `failures` string the reasons are
  // dropped.
  auto note = [failures](const std::string& what) {
    if (failures) *failures += (failures->empty() ? "" : "; ") + what;
  };
  auto open = [&](const std::string& url) {
    std::string reason;
    if (!launcher.OpenWithDesktop(url, &reason)) note(url + " (" + reason + ")");
  };
  if (threat_expert) open(ThreatExpertUrl(md5));
  if (malware_hash) open(MalwareHashUrl(md5));
  std::string why;
  // The flag is tested first, so no page is written unless VirusTotal was chosen.
  if (virus_total && !VerifyThreatUsingVirusTotal(md5, display_name, launcher, page_path, &why)) note(why);
  return true;
}

ActionResult OnlineThreatVerification(const StreamAddress& address, const GeneralOptions& options,
                                      Launcher& launcher) {
  std::string stream_path = address.StreamPath();
  if (stream_path.size() < 3) return ActionResult::Stopped();
  std::string md5;
  if (!GetMD5ChecksumOfFile(address, md5)) return ActionResult::Failed(kMsgMd5Failed);
  ActionResult result = ActionResult::Done();
  std::string failures;
  VerifyThreatOnline(md5, options.Threat_VirusTotal, options.Threat_Expert, options.Threat_Malwarehash,
                     OnlineDisplayName(stream_path), launcher, &result.path, &failures);
  if (!failures.empty()) {
    // Failed() builds a new result with an empty path, so the page's path is carried over by hand.
    std::string page = result.path;
    result = ActionResult::Failed(kMsgBrowserFailed, failures);
    result.path = page;
  }
  return result;
}

}  // namespace tessivar
