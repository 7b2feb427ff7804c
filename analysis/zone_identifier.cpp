#include "analysis/zone_identifier.h"

#include <algorithm>

namespace tessivar {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points no text file of this kind holds: controls other than tab and line ends, and NUL.
bool IsBinaryCodePoint(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The content as checked UTF-8 text; empty when it holds anything but text.
std::optional<std::string> ContentAsText(std::string_view content) {
  std::string text;
  auto accept = [&text](char32_t cp) {
    if (IsBinaryCodePoint(cp)) return false;
    AppendUtf8(text, cp);
    return true;
  };
  bool le = content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE';
  bool be = content.size() >= 2 && content[0] == '\xFE' && content[1] == '\xFF';
  if (le || be) {
    content.remove_prefix(2);
    if (content.size() % 2 != 0) return std::nullopt;
    auto unit = [&](size_t at) -> char16_t {
      auto lo = static_cast<unsigned char>(content[at + (le ? 0 : 1)]);
      auto hi = static_cast<unsigned char>(content[at + (le ? 1 : 0)]);
      return static_cast<char16_t>(lo | hi << 8);
    };
    for (size_t at = 0; at < content.size(); at += 2) {
      char32_t cp = unit(at);
      if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;  // a low surrogate alone
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (at + 2 >= content.size()) return std::nullopt;
        char16_t low = unit(at + 2);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
      if (!accept(cp)) return std::nullopt;
    }
    return text;
  }
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  for (size_t i = 0; i < content.size();) {
    std::optional<char32_t> cp = NextUtf8(content, i);
    if (!cp || !accept(*cp)) return std::nullopt;
  }
  return text;
}

// A whole decimal number, optionally negative, that fits without overflow.
std::optional<int64_t> ParseZoneId(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A key a program could have written: a letter, then letters, digits and '_'.
bool IsWellFormedKey(std::string_view key) {
  if (key.empty() || key.size() > 64 || !IsAsciiLetter(key[0])) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; });
}

// "scheme:rest" without spaces, or nothing; data: URLs carry content rather than name a place.
bool IsUrlShaped(std::string_view value) {
  if (value.empty()) return true;
  size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(value[0])) return false;
  std::string_view scheme = value.substr(0, colon);
  for (char c : scheme)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '.' && c != '-') return false;
  if (EqualsNoCase(scheme, "data")) return false;
  return value.find_first_of(" \t") == std::string_view::npos;
}

bool IsPackageFamilyName(std::string_view value) {
  if (value.empty() || value.size() > 128) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '-'; });
}

// Whether a key=value line of a known key has that key's shape; empty for other keys.
std::optional<bool> KnownKeyShape(std::string_view key, std::string_view value) {
  if (EqualsNoCase(key, "ZoneId") || EqualsNoCase(key, "AppDefinedZoneId")) return ParseZoneId(value).has_value();
  if (EqualsNoCase(key, "HostUrl") || EqualsNoCase(key, "ReferrerUrl")) return IsUrlShaped(value);
  if (EqualsNoCase(key, "LastWriterPackageFamilyName")) return IsPackageFamilyName(value);
  return std::nullopt;
}

}  // namespace

bool IsPlainZoneRecord(std::string_view content) {
  if (!DecodeZoneIdentifier(content)) return false;
  std::optional<std::string> text = ContentAsText(content);
  if (!text) return false;
  bool in_section = false;
  size_t free_lines = 0;
  std::vector<std::string> keys;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty()) continue;
    auto free_line = [&]() { return ++free_lines <= kZoneFreeLines && line.size() <= kZoneFreeLineBytes; };
    if (line[0] == ';') {
      if (!free_line()) return false;
      continue;
    }
    if (line[0] == '[') {
      if (in_section || line.back() != ']' || !EqualsNoCase(Trim(line.substr(1, line.size() - 2)), "ZoneTransfer"))
        return false;
      in_section = true;
      continue;
    }
    size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) return false;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    std::string lower(key);
    for (char& c : lower) c = LowerAscii(c);
    if (std::find(keys.begin(), keys.end(), lower) != keys.end()) return false;
    keys.push_back(lower);
    if (std::optional<bool> shaped = KnownKeyShape(key, value)) {
      if (!*shaped) return false;
    } else if (!IsWellFormedKey(key) || !free_line()) {
      return false;
    }
  }
  return in_section;
}

bool IsZoneIdentifierName(std::string_view stream_name) { return EqualsNoCase(stream_name, kZoneIdentifierName); }

std::optional<ZoneRecord> DecodeZoneIdentifier(std::string_view content) {
  if (content.size() > kZoneRecordLimit) return std::nullopt;
  std::optional<std::string> text = ContentAsText(content);
  if (!text) return std::nullopt;

  ZoneRecord record;
  std::optional<int64_t> zone_id;
  bool in_section = false;
  bool host = false, referrer = false, writer = false, app_zone = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() > kZoneLineLimit) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;  // a lone CR is no line end
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') continue;
      in_section = EqualsNoCase(Trim(line.substr(1, line.size() - 2)), "ZoneTransfer");
      continue;
    }
    size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key.empty()) continue;
    auto take = [&](bool& seen, std::string& field) {
      if (seen) return false;
      seen = true;
      field = value;
      return true;
    };
    bool taken = false;
    if (EqualsNoCase(key, "ZoneId") && !zone_id) {
      zone_id = ParseZoneId(value);
      if (!zone_id) return std::nullopt;
      taken = true;
    } else if (EqualsNoCase(key, "HostUrl")) {
      taken = take(host, record.host_url);
    } else if (EqualsNoCase(key, "ReferrerUrl")) {
      taken = take(referrer, record.referrer_url);
    } else if (EqualsNoCase(key, "LastWriterPackageFamilyName")) {
      taken = take(writer, record.last_writer_package_family_name);
    } else if (EqualsNoCase(key, "AppDefinedZoneId")) {
      taken = take(app_zone, record.app_defined_zone_id);
    }
    if (!taken) record.other.push_back({std::string(key), std::string(value)});
  }
  if (!zone_id) return std::nullopt;
  record.zone_id = *zone_id;
  return record;
}

std::string ZoneName(int64_t zone_id) {
  static constexpr const char* kNames[] = {"Local machine", "Local intranet", "Trusted sites", "Internet",
                                           "Restricted sites"};
  if (zone_id >= 0 && zone_id <= 4) return kNames[zone_id];
  return std::to_string(zone_id);
}

std::optional<ZoneRecord> ReadZoneRecord(StreamSource& source, const std::string& base, const std::string& name) {
  std::unique_ptr<StreamReader> reader = source.OpenStream(base, name);
  if (!reader) return std::nullopt;
  // One byte past the limit tells a stream that is too large from one that just fits.
  std::string content(kZoneRecordLimit + 1, '\0');
  size_t got = 0;
  while (got < content.size()) {
    ssize_t n = reader->Read(content.data() + got, content.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  return DecodeZoneIdentifier(content);
}

std::string ZoneOriginLine(const ZoneRecord& record) {
  const std::string& url = !record.host_url.empty() ? record.host_url : record.referrer_url;
  std::string line = "Came from: " + ZoneName(record.zone_id);
  if (!url.empty()) line += ", " + ShowableText(url);
  return line;
}

}  // namespace tessivar
