#pragma once
// The ordered signature table: the first row that matches a stream's head decides its type.
// Rows 1-3 are the executable half, rows 4-35 the file half.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/content_type.h"

namespace tessivar {

// Bytes expected at a fixed offset of the head; an empty `bytes` is an unused slot.
struct BytesAt {
  uint16_t offset = 0;
  std::string_view bytes;
  bool ignore_case = false;  // ASCII letters only
};

// Tests that are more than a byte comparison.
enum class HeadCheck {
  kNone,
  kPeDll,                  // PE image test, DLL bit set
  kPeExe,                  // PE image test, DLL bit clear
  kDirectorySectorIsOne,   // 32-bit value at 48 (a compound document's first directory sector) is 1
  kDirectorySectorNotOne,
};

enum class PatternJoin { kAll, kAny };

enum class ExtensionSource {
  kFixed,
  kStreamExtensionFirst,  // the stream's own extension when it has one, else the fixed list
};

struct Signature {
  int number;  // position in the table, from 1
  PatternJoin join;
  std::array<BytesAt, 2> patterns;
  HeadCheck check;
  std::string_view display_name;
  std::string_view extensions;
  ExtensionSource extension_source;
  ContentCategory category;
  uint32_t type_code;
  int32_t image_index;
};

inline constexpr size_t kExecutableSignatureCount = 3;
inline constexpr size_t kSignatureCount = 35;

// The whole table in testing order.
std::span<const Signature> SignatureTable();
std::span<const Signature> ExecutableSignatures();  // rows 1-3
std::span<const Signature> FileSignatures();        // rows 4-35

bool SignatureMatches(const Signature& signature, const StreamHead& head);
// Writes the row's outputs into `type`.
void ApplySignature(const Signature& signature, std::string_view stream_extension, ContentType& type);

}  // namespace tessivar
