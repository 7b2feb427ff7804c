#include "analysis/hash_lists.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/safe_files.h"
#include "platform/system.h"

namespace tessivar {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `hex` as N bytes; false unless it is exactly 2N hex digits.
template <size_t N>
bool FromHex(std::string_view hex, std::array<uint8_t, N>& out) {
  if (hex.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

template <size_t N>
void SortUnique(std::vector<std::array<uint8_t, N>>& digests) {
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  digests.shrink_to_fit();
}

template <size_t N>
bool Holds(const std::vector<std::array<uint8_t, N>>& digests, const std::string& hex) {
  std::array<uint8_t, N> key{};
  return !hex.empty() && FromHex(hex, key) && std::binary_search(digests.begin(), digests.end(), key);
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\v\f";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) + 1 - first);
}

}  // namespace

// Takes a list line by line, from whole text or from pieces of a file.
class HashList::Builder {
 public:
  explicit Builder(std::string name) { list_.name_ = std::move(name); }

  // False, with `error` set, at the first malformed line.
  bool Feed(std::string_view text, std::string* error) {
    while (!text.empty()) {
      size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        partial_.append(text);
        return true;
      }
      bool ok;
      if (partial_.empty()) {
        ok = Line(text.substr(0, end), error);
      } else {
        partial_.append(text.substr(0, end));
        ok = Line(partial_, error);
        partial_.clear();
      }
      if (!ok) return false;
      text.remove_prefix(end + 1);
    }
    return true;
  }

  std::optional<HashList> Finish(std::string* error) {
    if (!partial_.empty() && !Line(partial_, error)) return std::nullopt;
    SortUnique(list_.md5_);
    SortUnique(list_.sha1_);
    SortUnique(list_.sha256_);
    return std::move(list_);
  }

 private:
  bool Line(std::string_view line, std::string* error) {
    ++number_;
    if (number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // saved with a byte order mark
    line = Trim(line);
    if (line.empty() || line[0] == '#') return true;
    // md5sum and its kin write "\HASH  NAME" when the name needed escaping.
    if (line[0] == '\\') line.remove_prefix(1);
    std::string_view hash = line.substr(0, line.find_first_of(" \t"));
    std::string_view rest = line.substr(hash.size());
    // After the hash: nothing, or the checksum tools' " " and " " or "*" before a name.
    bool form = rest.empty() || (rest.size() >= 3 && rest[0] == ' ' && (rest[1] == ' ' || rest[1] == '*'));
    std::array<uint8_t, 16> md5;
    std::array<uint8_t, 20> sha1;
    std::array<uint8_t, 32> sha256;
    if (form && FromHex(hash, md5)) list_.md5_.push_back(md5);
    else if (form && FromHex(hash, sha1)) list_.sha1_.push_back(sha1);
    else if (form && FromHex(hash, sha256)) list_.sha256_.push_back(sha256);
    else {
      if (error) *error = list_.name_ + ":" + std::to_string(number_) + ": not an MD5, SHA-1 or SHA-256 hash";
      return false;
    }
    return true;
  }

  HashList list_;
  std::string partial_;
  size_t number_ = 0;
};

std::optional<HashList> HashList::Load(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    if (error) *error = path + ": " + ErrorText(EISDIR);
    return std::nullopt;
  }
  // Only a regular file, read in pieces: a FIFO would block the scan's start for good, /dev/zero
  // fill memory, and a list of millions never sits in memory as text.
  Builder builder(path);
  std::string line_error;
  bool malformed = false;
  if (!ReadFileInPieces(path, [&](std::string_view piece) { return !(malformed = !builder.Feed(piece, &line_error)); })) {
    if (error)
      *error = malformed ? line_error : path + ": " + (errno == EINVAL ? "not a regular file" : ErrorText(errno));
    return std::nullopt;
  }
  return builder.Finish(error);
}

std::optional<HashList> HashList::Parse(const std::string& name, std::string_view text, std::string* error) {
  Builder builder(name);
  if (!builder.Feed(text, error)) return std::nullopt;
  return builder.Finish(error);
}

bool HashList::Contains(const StreamDigests& d) const {
  return Holds(md5_, d.md5) || Holds(sha1_, d.sha1) || Holds(sha256_, d.sha256);
}

}  // namespace tessivar
