#include "app/update_check.h"

#include <cstring>

#include "platform/http_client.h"
#include "platform/system.h"

namespace tessivar {

namespace {

constexpr size_t kUpdateThreadStack = 512 * 1024;

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

size_t GetVersionDataFromServer(const UpdateCheckSettings& settings, std::string& data, size_t capacity) {
  HttpGetOptions options;
  options.user_agent = "Software Verion Checker";
  options.connect_timeout_ms = settings.connect_timeout_ms;
  options.total_timeout_ms = settings.total_timeout_ms;
  std::string url = settings.server_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!HttpGetBody(url + kVersionDocumentPath, capacity, options, data)) data.clear();
  return data.size();
}

bool ParseVersionData(const std::string& data, std::string& version) {
  version.clear();
  // The buffer was read as a zero-terminated text: a NUL in the body ends it.
  std::string text = data.substr(0, data.find('\0'));
  size_t product = text.find("Tessivar");
  if (product == std::string::npos) return false;
  static const std::string kOpen = "<version>";
  size_t open = text.find(kOpen, product);
  if (open == std::string::npos) return false;
  std::string taken = text.substr(open + kOpen.size(), 12);
  size_t close = taken.find("</ve");
  if (close == std::string::npos) return false;
  std::string published = taken.substr(0, close);
  if (EqualsNoCase(published, kProductVersion)) return false;
  version = published;
  return true;
}

bool CheckForUpdates(std::string& version, const UpdateCheckSettings& settings) {
  version.clear();
  std::string data;
  if (GetVersionDataFromServer(settings, data) == 0) return false;
  return ParseVersionData(data, version);
}

std::string UpdateAnnouncement(const std::string& version) {
  return "New Version " + version + " is Available, Download Now";
}

void UpdateCheckThread(const UpdateCheckSettings& settings, const std::function<void(const std::string&)>& announce) {
  std::string version;
  if (!CheckForUpdates(version, settings)) return;
  if (announce) announce(UpdateAnnouncement(version));
}

bool StartUpdateCheck(UpdateCheckSettings settings, std::function<void(const std::string&)> announce) {
  return StartDetachedThread(
      [settings = std::move(settings), announce = std::move(announce)] { UpdateCheckThread(settings, announce); },
      kUpdateThreadStack);
}

}  // namespace tessivar
