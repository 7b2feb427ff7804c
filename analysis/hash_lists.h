#pragma once
// Lists of stream digests a hunter brings: one hexadecimal MD5, SHA-1 or SHA-256 a line, told
// apart by length, in any letter case; "#" comments and blank lines are passed over.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessivar {

// A stream's digests in lowercase hexadecimal; a digest no list asks for stays empty.
struct StreamDigests {
  std::string md5, sha1, sha256;
};

class HashList {
 public:
  // Reads the list at `path`. Empty, with `error` set ("PATH:LINE: not an MD5, SHA-1 or SHA-256
  // hash", or "PATH: " and the system's text), when a line is malformed or the file can't be read.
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
  std::string name_;
  std::unordered_set<std::string> md5_, sha1_, sha256_;
};

}  // namespace tessivar
