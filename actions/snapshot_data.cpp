/*
 * Turns a stream's address, size text and content type into the texts the snapshot pane shows. The
 * dump and the version details each read the stream afresh from its start, up to a limit of their
 * own. A stream that can't be read yields an empty dump or "N/A", with no reason passed on.
 */
#include "actions/snapshot_data.h"

#include <cstdio>

#include "actions/stream_copy.h"
#include "actions/temp_names.h"
#include "analysis/pe_version.h"

namespace tessivar {

namespace {

// Folds only A to Z, whatever the locale. Both texts must end together, so "Executable" doesn't
// match "Executable (EXE)".
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && !b[i];
}

std::string VersionString(std::string_view image, const char* name) {
  auto value = ReadPeVersionString(image, name);
  return value ? CutUtf8(*value, kVersionTextLimit) : std::string();
}

}  // namespace

std::string HexDumpLine(std::string_view bytes, uint32_t offset) {
  size_t n = std::min<size_t>(bytes.size(), 16);
  // The offset prefix takes 13 characters and a NUL, so it just fits; a longer format would be cut
  // short by snprintf.
  char text[16];
  std::snprintf(text, sizeof text, " %.8xh:  ", offset);
  std::string line = text;
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%.2X ", static_cast<unsigned char>(bytes[i]));
    line += text;
  }
  // Three blanks stand in for each missing byte, which keeps the character column aligned: 5 bytes
  // get 11 * 3 + 2 = 35 blanks, and "; " starts 63 characters in, as on a full line.
  line.append((16 - n) * 3 + 2, ' ');
  line += "; ";
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    line.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.');
  }
  return line;
}

std::vector<std::string> HexDumpLines(std::string_view bytes) {
  // Of 100 bytes, 96 remain and give six lines, the last at offset 0x50.
  bytes = bytes.substr(0, kSnapshotDumpBytes);
  std::vector<std::string> lines;
  for (size_t offset = 0; offset < bytes.size(); offset += 16)
    lines.push_back(HexDumpLine(bytes.substr(offset, 16), static_cast<uint32_t>(offset)));
  return lines;
}

std::vector<std::string> SnapshotDumpEntries(const StreamAddress* address, int64_t size_value,
                                             const std::string& stream_path) {
  if (size_value <= 0 || stream_path.size() < 3) return {};
  std::vector<std::string> entries = {""};
  std::string head;
  if (!address || !ReadStreamStart(*address, kSnapshotDumpBytes, head)) return entries;
  for (auto& line : HexDumpLines(head)) entries.push_back(std::move(line));
  return entries;
}

// A blank text has no last character to drop and gives "Byte" alone.
std::string SnapshotSizeText(const std::string& size_text) {
  size_t first = size_text.find_first_not_of(' ');
  std::string trimmed;
  if (first != std::string::npos) trimmed = size_text.substr(first, size_text.find_last_not_of(' ') + 1 - first);
  if (!trimmed.empty()) trimmed.pop_back();
  return trimmed + "Byte";
}

std::string SnapshotLevelText(const std::string& threat_level) {
  return threat_level.size() > 2 ? threat_level.substr(2) : std::string();
}

bool ShowsVersionDetails(const std::string& t) {
  return EqualsNoCase(t, "Executable (EXE)") || EqualsNoCase(t, "Executable (DLL)");
}

bool ShowsRunButton(const std::string& t) {
  return EqualsNoCase(t, "Executable (EXE)") || EqualsNoCase(t, "Executable (COM)") ||
         EqualsNoCase(t, "Executable (MSI)");
}

bool GetFileVersionString(const StreamAddress& address, const std::string& name, std::string& value) {
  value.clear();
  std::string image;
  if (!ReadStreamStart(address, kVersionImageLimit, image)) return false;
  auto found = ReadPeVersionString(image, name);
  if (!found) return false;
  value = CutUtf8(*found, kVersionTextLimit);
  return true;
}

VersionDetails SnapshotVersionDetails(const StreamAddress* address, const std::string& content_type) {
  VersionDetails details;
  std::string image;
  // The type is tested before the read, so other content types cost no reading of up to 64 MiB.
  // One image then serves all the lookups below.
  if (address && ShowsVersionDetails(content_type) && ReadStreamStart(*address, kVersionImageLimit, image)) {
    details.original_name = VersionString(image, "OriginalFilename");
    if (details.original_name.empty()) details.original_name = VersionString(image, "InternalName");
    details.company = VersionString(image, "CompanyName");
  }
  if (details.original_name.empty() && details.company.empty()) details = {"N/A", "N/A"};
  return details;
}

}  // namespace tessivar
