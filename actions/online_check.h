#pragma once
// Check online: the stream's MD5 text handed to public malware-hash services in the user's
// browser. Nothing is uploaded and no answer is read back.

#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/stream_address.h"
#include "platform/launcher.h"
#include "settings/general_options.h"

namespace tessivar {

inline constexpr char kThreatExpertLookup[] = "http://www.threatexpert.com/report.aspx?md5=";
inline constexpr char kMalwareHashLookup[] = "http://www.malwarehash.com/result.php?hash=";
inline constexpr char kVirusTotalMd5Endpoint[] = "http://www.virustotal.com/vt/en/consultamd5";
inline constexpr char kVirusTotalDomain[] = "www.virustotal.com";

// The lookups as plain https addresses, for a command line that opens or prints them and writes
// no page: VirusTotal's file report (it takes the SHA-256), then the others' https forms.
inline constexpr char kVirusTotalFileReport[] = "https://www.virustotal.com/gui/file/";
inline constexpr char kThreatExpertHttpsLookup[] = "https://www.threatexpert.com/report.aspx?md5=";
inline constexpr char kMalwareHashHttpsLookup[] = "https://www.malwarehash.com/result.php?hash=";
// In the order the window opens them: ThreatExpert, Malware Hash, VirusTotal, each when chosen.
std::vector<std::string> OnlineLookupUrls(const std::string& md5, const std::string& sha256,
                                          const GeneralOptions& options);

std::string ThreatExpertUrl(const std::string& md5);
std::string MalwareHashUrl(const std::string& md5);

// The part of a stream path after its last "/": base file name, ":", stream name. Empty when the
// path holds no "/".
std::string OnlineDisplayName(const std::string& stream_path);

// The lookup page: one line of the fixed template, tabs included, that posts the MD5 text to
// VirusTotal's MD5 form as soon as it loads. Both texts are HTML-escaped; the display name is cut
// to 519 bytes first.
std::string VirusTotalPageText(const std::string& display_name, const std::string& md5);

// "file://" and the path, percent-encoded where a URI needs it.
std::string FileUri(const std::string& path);

// Writes the lookup page into the temporary folder and opens it through the desktop. False when
// the page could not be written or the desktop refused it, `why` saying which, with the page's
// path and the system's reason. `page_path` gets the page's path.
bool VerifyThreatUsingVirusTotal(const std::string& md5, const std::string& display_name, Launcher& launcher,
                                 std::string* page_path = nullptr, std::string* why = nullptr);

// What Check online says when the browser could not be started for a lookup.
inline constexpr char kMsgBrowserFailed[] = "The browser could not be started for the online lookup";

// ThreatExpert, then Malware Hash, then VirusTotal, each when its flag is set. Nothing is
// retried; always true. `failures` gets each address or page the desktop would not open, with
// its reason ("; " between them).
bool VerifyThreatOnline(const std::string& md5, bool virus_total, bool threat_expert, bool malware_hash,
                        const std::string& display_name, Launcher& launcher, std::string* page_path = nullptr,
                        std::string* failures = nullptr);

// The whole verification of one stream, as its worker thread runs it: the MD5 text
// (kMsgMd5Failed when that fails, and no service is contacted), then the services the options
// choose. `path` is the VirusTotal page when one was written.
ActionResult OnlineThreatVerification(const StreamAddress& address, const GeneralOptions& options,
                                      Launcher& launcher);

}  // namespace tessivar
