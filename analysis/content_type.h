#pragma once
// Content type of a stream, decided from its first 1024 bytes alone (never from its name).
// The matchers are pure: a head buffer in, a ContentType out. Reading goes through the stream's
// source, one open and one head read per stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream_source.h"

namespace tessivar {

enum ContentCategory : int32_t {
  kCategoryExecutable = 1,
  kCategoryImage = 2,
  kCategoryArchive = 3,
  kCategoryAudio = 4,
  kCategoryVideo = 5,
  kCategoryDocument = 6,
  kCategoryDatabase = 8,
  kCategoryUnrecognised = 1111,
};

struct ContentType {
  std::string display_name;  // e.g. "Image File (PNG)"
  std::string extensions;    // lower case, ";"-separated; left as it was when nothing matched
  int32_t category = 0;      // a ContentCategory value
  uint32_t type_code = 0;    // 101 ... 801, 1111 when unrecognised
  int32_t image_index = 0;   // index into the content-type icons
};

inline constexpr size_t kHeadSize = 1024;

// The first bytes of a stream: `count` bytes as read, zeros after them, so no test can match on
// left-over data.
struct StreamHead {
  std::array<unsigned char, kHeadSize> bytes{};
  size_t count = 0;

  // The first 1024 bytes of `data`.
  static StreamHead From(std::string_view data);
};

enum class PeKind { kNone, kExe, kDll };

// The PE image test: a full 1024-byte head, "MZ", and a "PE\0\0" header whose signature and
// Characteristics field lie inside the head. The DLL bit of Characteristics tells DLL from EXE.
PeKind ClassifyPeImage(const StreamHead& head);

// Each fills `type` and answers true when one of its signatures matches. The stream extension
// (lower case, may be empty) stands in for the extension list of the two Office rows.
bool IsWindowsPEFile(const StreamHead& head, std::string_view stream_extension, ContentType& type);
bool MatchExecutableSignature(const StreamHead& head, std::string_view stream_extension, ContentType& type);
bool MatchFileSignature(const StreamHead& head, std::string_view stream_extension, ContentType& type);

// Both halves of the table in order; "Unknown" (1111, image 0) when nothing matches, the
// extension list then left untouched.
void TypeStreamHead(const StreamHead& head, std::string_view stream_extension, ContentType& type);

// The extension a file of this content type carries ("docx" for "Document (Office New)", "txt"
// for the known-stream "Text File"): the first of the type's own list, never one taken from a
// stream's name. Empty for "Unknown", "N/A" and any name no type has.
std::string ExtensionOfType(std::string_view display_name);

// Opens `name` of `base` through `source` (name "" is the base file's own content), reads its
// head and closes it. False when it can't be opened or the read fails.
bool ReadStreamHead(StreamSource& source, const std::string& base, const std::string& name, StreamHead& head);

// Types one stream. False when it can't be opened or read; `type` is then not written.
bool GetStreamFileType(StreamSource& source, const std::string& base, const std::string& name,
                       std::string_view stream_extension, ContentType& type);

// Whether the file at `path` is a Windows executable image (EXE or DLL alike). Every failure,
// a folder included, answers false.
bool IsBinaryFile(StreamSource& source, const std::string& path);

}  // namespace tessivar
