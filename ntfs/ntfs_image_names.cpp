#include <cstdio>

#include "platform/backup_records.h"
#include "ntfs/ntfs_image.h"

namespace tessivar {

void RememberedRecords::Remember(const std::string& path, const ImageRecordFacts& facts,
                                 std::optional<std::vector<ListedStream>> streams) {
  std::lock_guard guard(mutex_);
  known_[path] = facts;
  if (streams) pending_[path] = std::move(*streams);
}

std::optional<ImageRecordFacts> RememberedRecords::Find(const std::string& path) const {
  std::lock_guard guard(mutex_);
  auto it = known_.find(path);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<BackupReader> RememberedRecords::TakeListed(const std::string& path) {
  std::lock_guard guard(mutex_);
  auto it = pending_.find(path);
  if (it == pending_.end()) return nullptr;
  auto reader = std::make_unique<ListedStreamReader>(it->second);
  pending_.erase(it);
  return reader;
}

void RememberedRecords::ForgetPending() {
  std::lock_guard guard(mutex_);
  pending_.clear();
}

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendUtf8(std::string& out, const std::u16string& units) {
  out += Utf16LeToUtf8(units.data(), units.size());
}

}  // namespace

std::string ImageStreamNameText(const std::u16string& units) {
  std::string out;
  std::u16string plain;  // a run that UTF-8 carries as it is
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      plain += u;
      plain += units[++i];
      continue;
    }
    if (u != 0 && u != u'\\' && !IsHighSurrogate(u) && !IsLowSurrogate(u)) {
      plain += u;
      continue;
    }
    AppendUtf8(out, plain);
    plain.clear();
    if (u == u'\\') {
      out += "\\\\";
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(u));
      out += escape;
    }
  }
  AppendUtf8(out, plain);
  return out;
}

std::string MountStreamNameText(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (u == 0 || IsHighSurrogate(u) || IsLowSurrogate(u)) {
      return ImageStreamNameText(units);  // no mount can show it: the form that still reads it
    }
  }
  return Utf16LeToUtf8(units.data(), units.size());
}

std::string ImagePathOfMountPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::u16string ImageStreamNameUnits(const std::string& text) {
  std::u16string out;
  std::string plain;
  auto flush = [&out, &plain] {
    std::string bytes = Utf8ToUtf16Le(plain);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    plain.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      flush();
      out += u'\\';
      ++i;
      continue;
    }
    if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
      int value = 0;
      bool hex = true;
      for (size_t k = 2; k < 6 && hex; ++k) {
        int h = HexValue(text[i + k]);
        hex = h >= 0;
        value = value << 4 | h;
      }
      if (hex) {
        flush();
        out += static_cast<char16_t>(value);
        i += 5;
        continue;
      }
    }
    plain += text[i];  // anything else stands for itself, a lone backslash included
  }
  flush();
  return out;
}

}  // namespace tessivar
