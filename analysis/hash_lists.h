#pragma once
// Lists of stream digests a hunter brings: one hexadecimal MD5, SHA-1 or SHA-256 a line, told
// apart by length, in any letter case, alone or as md5sum, sha1sum and sha256sum print them
// ("HASH  NAME", "HASH *NAME", "\HASH  NAME" for an escaped name); "#" comments and blank lines are
// passed over. The digests are kept as bytes in sorted arrays: two million take about 64 MB.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar {

// A stream's digests in hexadecimal; a digest no list asks for stays empty.
struct StreamDigests {
  std::string md5, sha1, sha256;
};

class HashList {
 public:
  // Reads the list at `path`, a regular file. Empty, with `error` set ("PATH:LINE: not an MD5,
  // SHA-1 or SHA-256 hash", "PATH: not a regular file", or "PATH: " and the system's text), when a
  // line is malformed or the file can't be read.
  static std::optional<HashList> Load(const std::string& path, std::string* error);
  // Reads a list from text; `name` stands for the file in messages.
  static std::optional<HashList> Parse(const std::string& name, std::string_view text, std::string* error);

  // The file as it was given: the name a row's message uses.
  const std::string& name() const { return name_; }
  bool NeedsMd5() const { return !md5_.empty(); }
  bool NeedsSha1() const { return !sha1_.empty(); }
  bool NeedsSha256() const { return !sha256_.empty(); }
  size_t size() const { return md5_.size() + sha1_.size() + sha256_.size(); }
  bool Contains(const StreamDigests& digests) const;

 private:
  class Builder;
  std::string name_;
  std::vector<std::array<uint8_t, 16>> md5_;
  std::vector<std::array<uint8_t, 20>> sha1_;
  std::vector<std::array<uint8_t, 32>> sha256_;
};

}  // namespace tessivar
