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

// Sorted, each once. No shrink_to_fit: its copy would hold the list twice at once.
template <size_t N>
void SortUnique(std::vector<std::array<uint8_t, N>>& digests) {
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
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

// Takes a list line by line, from whole text or from pieces of a file. A list is read twice: once
// to count its digests of each kind, then into arrays of exactly that size, so that a list of
// millions never holds more memory than its digests take (growing arrays would take half again).
class HashList::Builder {
 public:
  Builder(std::string name, const Builder* counted) {
    list_.name_ = std::move(name);
    if (!counted) return;
    list_.md5_.reserve(counted->counts_[0]);
    list_.sha1_.reserve(counted->counts_[1]);
    list_.sha256_.reserve(counted->counts_[2]);
  }
  void CountOnly() { counting_ = true; }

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
  template <size_t N>
  void Take(std::vector<std::array<uint8_t, N>>& digests, const std::array<uint8_t, N>& digest, int kind) {
    if (counting_) ++counts_[kind];
    else digests.push_back(digest);
  }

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
    if (form && FromHex(hash, md5)) Take(list_.md5_, md5, 0);
    else if (form && FromHex(hash, sha1)) Take(list_.sha1_, sha1, 1);
    else if (form && FromHex(hash, sha256)) Take(list_.sha256_, sha256, 2);
    else {
      if (error) *error = list_.name_ + ":" + std::to_string(number_) + ": not an MD5, SHA-1 or SHA-256 hash";
      return false;
    }
    return true;
  }

  HashList list_;
  std::string partial_;
  size_t number_ = 0;
  bool counting_ = false;
  size_t counts_[3] = {0, 0, 0};  // MD5, SHA-1, SHA-256 lines
};

std::optional<HashList> HashList::Load(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    if (error) *error = path + ": " + ErrorText(EISDIR);
    return std::nullopt;
  }
  // Only a regular file, read in pieces: a FIFO would block the scan's start for good, /dev/zero
  // fill memory, and a list of millions never sits in memory as text.
  auto read = [&path, error](Builder& builder) {
    std::string line_error;
    bool malformed = false;
    if (ReadFileInPieces(path, [&](std::string_view piece) { return !(malformed = !builder.Feed(piece, &line_error)); }))
      return true;
    if (error) *error = malformed ? line_error : path + ": " + (errno == EINVAL ? "not a regular file" : ErrorText(errno));
    return false;
  };
  Builder counted(path, nullptr);
  counted.CountOnly();
  if (!read(counted) || !counted.Finish(error)) return std::nullopt;
  Builder builder(path, &counted);
  if (!read(builder)) return std::nullopt;
  return builder.Finish(error);
}

std::optional<HashList> HashList::Parse(const std::string& name, std::string_view text, std::string* error) {
  Builder counted(name, nullptr);
  counted.CountOnly();
  if (!counted.Feed(text, error) || !counted.Finish(error)) return std::nullopt;
  Builder builder(name, &counted);
  if (!builder.Feed(text, error)) return std::nullopt;
  return builder.Finish(error);
}

bool HashList::Contains(const StreamDigests& d) const {
  return Holds(md5_, d.md5) || Holds(sha1_, d.sha1) || Holds(sha256_, d.sha256);
}

}  // namespace tessivar
