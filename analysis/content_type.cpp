/*
 * Decides a stream's content type by comparing its first 1024 bytes with the rows of the signature
 * table. ReadStreamHead fills a StreamHead from a source, and TypeStreamHead runs the executable
 * rows and then the file rows over it, the first matching row filling the ContentType.
 * ClassifyPeImage reads a Windows image's header directly and serves IsBinaryFile without the
 * table. ExtensionOfType goes the other way, from a type's name to an extension.
 */
#include "analysis/content_type.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "analysis/signature_table.h"

namespace tessivar {

namespace {

bool MatchFirst(std::span<const Signature> rows, const StreamHead& head, std::string_view stream_extension,
                ContentType& type) {
  // Table order is priority: a head that fits several rows gets the type of the earliest, so
  // moving rows can change results.
  for (const Signature& row : rows) {
    if (SignatureMatches(row, head)) {
      ApplySignature(row, stream_extension, type);
      return true;
    }
  }
  return false;
}

}  // namespace

StreamHead StreamHead::From(std::string_view data) {
  StreamHead head;
  head.count = std::min(data.size(), head.bytes.size());
  std::memcpy(head.bytes.data(), data.data(), head.count);
  return head;
}

PeKind ClassifyPeImage(const StreamHead& head) {
  constexpr size_t kHeaderPointer = 60;     // e_lfanew of the DOS header
  constexpr int64_t kCharacteristics = 22;  // PE signature (4) + Machine, sections, time, symbols...
  constexpr unsigned kDllBit = 0x2000;
  const unsigned char* b = head.bytes.data();
  if (head.count < kHeadSize) return PeKind::kNone;
  if (b[0] != 'M' || b[1] != 'Z') return PeKind::kNone;
  // Little-endian offset of the PE header; the casts to unsigned keep the shift by 24 from
  // overflowing an int. Bytes 80 00 00 00 (hexadecimal) give 128. The largest offset accepted
  // below is 1000, as 1000 + 22 + 2 = 1024, and the 64-bit sum can't overflow.
  int32_t h = static_cast<int32_t>(static_cast<uint32_t>(b[kHeaderPointer]) |
                                   static_cast<uint32_t>(b[kHeaderPointer + 1]) << 8 |
                                   static_cast<uint32_t>(b[kHeaderPointer + 2]) << 16 |
                                   static_cast<uint32_t>(b[kHeaderPointer + 3]) << 24);
  // The signature and the 16-bit Characteristics must both lie inside the head.
  if (h < 0 || static_cast<int64_t>(h) + kCharacteristics + 2 > static_cast<int64_t>(kHeadSize)) return PeKind::kNone;
  const unsigned char* pe = b + h;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return PeKind::kNone;
  // 0x2102 has the DLL bit set and gives kDll; 0x0102 lacks it and gives kExe.
  unsigned characteristics = pe[kCharacteristics] | static_cast<unsigned>(pe[kCharacteristics + 1]) << 8;
  return characteristics & kDllBit ? PeKind::kDll : PeKind::kExe;
}

bool IsWindowsPEFile(const StreamHead& head, std::string_view stream_extension, ContentType& type) {
  // The first two rows of the executable half are the PE image test.
  return MatchFirst(ExecutableSignatures().first(2), head, stream_extension, type);
}

bool MatchExecutableSignature(const StreamHead& head, std::string_view stream_extension, ContentType& type) {
  return MatchFirst(ExecutableSignatures(), head, stream_extension, type);
}

bool MatchFileSignature(const StreamHead& head, std::string_view stream_extension, ContentType& type) {
  return MatchFirst(FileSignatures(), head, stream_extension, type);
}

void TypeStreamHead(const StreamHead& head, std::string_view stream_extension, ContentType& type) {
  if (MatchExecutableSignature(head, stream_extension, type)) return;
  if (MatchFileSignature(head, stream_extension, type)) return;
  type.display_name = "Unknown";
  type.category = kCategoryUnrecognised;
  type.type_code = 1111;
  type.image_index = 0;
}

std::string ExtensionOfType(std::string_view display_name) {
  if (display_name == "Text File") return "txt";
  for (const Signature& row : SignatureTable()) {
    if (row.display_name != display_name) continue;
    std::string_view list = row.extensions;
    // A list without ";" comes back whole, as find then gives npos: "jpg;jpeg" would give "jpg",
    // and "png" stays "png".
    return std::string(list.substr(0, list.find(';')));
  }
  return {};
}

bool ReadStreamHead(StreamSource& source, const std::string& base, const std::string& name, StreamHead& head) {
  std::unique_ptr<StreamReader> reader = source.OpenStream(base, name, nullptr);
  if (!reader) return false;
  // Reset once the stream is open, so zeros follow the bytes read even in a reused head. A failed
  // read leaves a partly filled head, which a caller must not use.
  head = StreamHead{};
  // A reader may deliver less than asked before the end; keep reading up to the head's size.
  while (head.count < head.bytes.size()) {
    ssize_t got = reader->Read(head.bytes.data() + head.count, head.bytes.size() - head.count);
    if (got < 0) return false;
    if (got == 0) break;
    head.count += std::min(static_cast<size_t>(got), head.bytes.size() - head.count);
  }
  return true;
}

bool GetStreamFileType(StreamSource& source, const std::string& base, const std::string& name,
                       std::string_view stream_extension, ContentType& type) {
  StreamHead head;
  if (!ReadStreamHead(source, base, name, head)) return false;
  TypeStreamHead(head, stream_extension, type);
  return true;
}

bool IsBinaryFile(StreamSource& source, const std::string& path) {
  StreamHead head;
  if (!ReadStreamHead(source, path, "", head)) return false;
  // A file shorter than 1024 bytes answers false, since ClassifyPeImage asks for a full head.
  return ClassifyPeImage(head) != PeKind::kNone;
}

}  // namespace tessivar
