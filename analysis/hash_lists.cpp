#include "analysis/hash_lists.h"

#include <cerrno>
#include <filesystem>

#include "platform/safe_files.h"
#include "platform/system.h"

namespace tessivar {

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\v\f";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) + 1 - first);
}

}  // namespace

std::optional<HashList> HashList::Load(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    if (error) *error = path + ": " + ErrorText(EISDIR);
    return std::nullopt;
  }
  // Only a regular file: a FIFO would block the scan's start for good, /dev/zero fill memory.
  std::string text;
  errno = 0;
  if (!ReadWholeFile(path, text)) {
    if (error) *error = path + ": " + (errno == EINVAL || errno == 0 ? "not a regular file" : ErrorText(errno));
    return std::nullopt;
  }
  return Parse(path, text, error);
}

std::optional<HashList> HashList::Parse(const std::string& name, std::string_view text, std::string* error) {
  HashList list;
  list.name_ = name;
  size_t line_number = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // saved with a byte order mark
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    std::unordered_set<std::string>* kind = line.size() == 32   ? &list.md5_
                                            : line.size() == 40 ? &list.sha1_
                                            : line.size() == 64 ? &list.sha256_
                                                                : nullptr;
    bool hex = true;
    for (char c : line) hex = hex && IsHexDigit(c);
    if (!kind || !hex) {
      if (error) *error = name + ":" + std::to_string(line_number) + ": not an MD5, SHA-1 or SHA-256 hash";
      return std::nullopt;
    }
    std::string digest(line);
    for (char& c : digest)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    kind->insert(std::move(digest));
  }
  return list;
}

bool HashList::Contains(const StreamDigests& d) const {
  return (!d.md5.empty() && md5_.count(d.md5)) || (!d.sha1.empty() && sha1_.count(d.sha1)) ||
         (!d.sha256.empty() && sha256_.count(d.sha256));
}

}  // namespace tessivar
