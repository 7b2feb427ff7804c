#pragma once
// The on-disk layouts of the NTFS structures read by hand: each field named once, with its offset
// and width, and read through a span, little-endian, so that no read goes past the bytes given.
// A field the bytes don't hold reads as zero; decoders check the sizes that tell damage apart
// before they read, so that stays a last guard rather than a way to decode.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace tessivar::ntfs {

using Bytes = std::span<const unsigned char>;
using MutableBytes = std::span<unsigned char>;

template <typename T, size_t Offset>
struct Field {
  static_assert(std::is_unsigned_v<T>);
  using Type = T;
  static constexpr size_t kOffset = Offset;
  static constexpr size_t kEnd = Offset + sizeof(T);
};

// A little-endian T at `offset`; zero when the bytes end before it.
template <typename T>
T ReadAt(Bytes bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return 0;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    T swapped = 0;
    for (size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<T>(swapped << 8 | ((value >> (8 * i)) & 0xFF));
    value = swapped;
  }
  return value;
}

template <typename F>
typename F::Type Read(Bytes bytes) {
  return ReadAt<typename F::Type>(bytes, F::kOffset);
}

// Stores `value` little-endian at `offset`; false, and nothing written, when it doesn't fit.
template <typename T>
bool WriteAt(MutableBytes bytes, size_t offset, T value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  return true;
}

template <typename F>
bool Write(MutableBytes bytes, typename F::Type value) {
  return WriteAt<typename F::Type>(bytes, F::kOffset, value);
}

// `units` UTF-16LE code units at `offset`; empty when they don't all fit.
inline std::u16string ReadUtf16(Bytes bytes, size_t offset, size_t units) {
  if (offset > bytes.size() || (bytes.size() - offset) / 2 < units) return {};
  std::u16string text(units, u'\0');
  const unsigned char* p = bytes.data() + offset;
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  return text;
}

// Four ASCII letters as the little-endian word a record starts with.
constexpr uint32_t Magic(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// Update sequence protection: the last two bytes of every 512-byte stride of a record.
inline constexpr size_t kFixupStride = 512;

// ---- boot sector ----

struct BootSector {
  using OemId = Field<uint64_t, 3>;  // "NTFS    "
  using BytesPerSector = Field<uint16_t, 11>;
  using SectorsPerCluster = Field<uint8_t, 13>;  // above 0x80: 2 to the power of (256 - value)
  using TotalSectors = Field<uint64_t, 40>;
  using MftCluster = Field<uint64_t, 48>;
  using MftMirrorCluster = Field<uint64_t, 56>;
  using ClustersPerRecord = Field<uint8_t, 64>;  // as a signed byte: negative means 2^-value bytes
  static constexpr size_t kSize = 512;
};

// ---- file record ($MFT entry) ----

struct RecordHeader {
  using Magic = Field<uint32_t, 0>;
  using UpdateSequenceOffset = Field<uint16_t, 4>;
  using UpdateSequenceCount = Field<uint16_t, 6>;  // entries: the sequence number, then one per stride
  using LogSequenceNumber = Field<uint64_t, 8>;
  using SequenceNumber = Field<uint16_t, 16>;
  using LinkCount = Field<uint16_t, 18>;
  using FirstAttributeOffset = Field<uint16_t, 20>;
  using Flags = Field<uint16_t, 22>;
  using BytesInUse = Field<uint32_t, 24>;
  using BytesAllocated = Field<uint32_t, 28>;
  using BaseRecordReference = Field<uint64_t, 32>;
  using NextAttributeId = Field<uint16_t, 40>;
  using RecordNumber = Field<uint32_t, 44>;
};

inline constexpr uint32_t kRecordMagicFile = Magic("FILE");
inline constexpr uint32_t kRecordMagicBad = Magic("BAAD");  // marked bad by chkdsk

inline constexpr uint16_t kRecordInUse = 0x0001;
inline constexpr uint16_t kRecordIsDirectory = 0x0002;

// ---- attributes ----

enum AttributeType : uint32_t {
  kAttrStandardInformation = 0x10,
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrObjectId = 0x40,
  kAttrSecurityDescriptor = 0x50,
  kAttrVolumeName = 0x60,
  kAttrVolumeInformation = 0x70,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrBitmap = 0xB0,
  kAttrReparsePoint = 0xC0,
  kAttrEaInformation = 0xD0,
  kAttrEa = 0xE0,
  kAttrLoggedUtilityStream = 0x100,
  kAttrEnd = 0xFFFFFFFF,  // after the last attribute of a record
};

// The part every attribute starts with.
struct AttributeHeader {
  using Type = Field<uint32_t, 0>;
  using Length = Field<uint32_t, 4>;
  using NonResident = Field<uint8_t, 8>;
  using NameLength = Field<uint8_t, 9>;  // UTF-16 units
  using NameOffset = Field<uint16_t, 10>;
  using Flags = Field<uint16_t, 12>;
  using AttributeId = Field<uint16_t, 14>;
  static constexpr size_t kSize = AttributeId::kEnd;
};

struct ResidentAttribute {
  using ValueLength = Field<uint32_t, 16>;
  using ValueOffset = Field<uint16_t, 20>;
  using IndexedFlag = Field<uint8_t, 22>;
  static constexpr size_t kHeaderSize = 24;  // through one byte of padding
};

struct NonResidentAttribute {
  using LowestVcn = Field<uint64_t, 16>;
  using HighestVcn = Field<uint64_t, 24>;
  using RunsOffset = Field<uint16_t, 32>;
  using CompressionUnit = Field<uint8_t, 34>;
  using AllocatedSize = Field<uint64_t, 40>;
  using DataSize = Field<uint64_t, 48>;
  using InitializedSize = Field<uint64_t, 56>;
  using CompressedSize = Field<uint64_t, 64>;  // only in compressed or sparse attributes
  static constexpr size_t kHeaderSize = InitializedSize::kEnd;
};

// One entry of an $ATTRIBUTE_LIST value: where an attribute of a spread file lives.
struct AttributeListEntry {
  using Type = Field<uint32_t, 0>;
  using Length = Field<uint16_t, 4>;
  using NameLength = Field<uint8_t, 6>;
  using NameOffset = Field<uint8_t, 7>;
  using LowestVcn = Field<uint64_t, 8>;
  using Reference = Field<uint64_t, 16>;  // the record holding the attribute
  using AttributeId = Field<uint16_t, 24>;
  static constexpr size_t kNameOffset = 26;  // where the name usually starts
};

// ---- attribute values ----

struct StandardInformation {
  using CreationTime = Field<uint64_t, 0>;
  using ModificationTime = Field<uint64_t, 8>;
  using RecordChangeTime = Field<uint64_t, 16>;
  using AccessTime = Field<uint64_t, 24>;
  using FileAttributes = Field<uint32_t, 32>;
};

struct FileNameAttribute {
  using ParentReference = Field<uint64_t, 0>;
  using CreationTime = Field<uint64_t, 8>;
  using ModificationTime = Field<uint64_t, 16>;
  using RecordChangeTime = Field<uint64_t, 24>;
  using AccessTime = Field<uint64_t, 32>;
  using AllocatedSize = Field<uint64_t, 40>;
  using DataSize = Field<uint64_t, 48>;
  using FileAttributes = Field<uint32_t, 56>;
  using ReparseTagOrEaSize = Field<uint32_t, 60>;
  using NameLength = Field<uint8_t, 64>;  // UTF-16 units
  using NameSpace = Field<uint8_t, 65>;
  static constexpr size_t kNameOffset = NameSpace::kEnd;
};

enum FileNameSpace : uint8_t {
  kNameSpacePosix = 0,
  kNameSpaceWin32 = 1,
  kNameSpaceDos = 2,
  kNameSpaceWin32AndDos = 3,
};

struct ReparsePointAttribute {
  using Tag = Field<uint32_t, 0>;
  using DataLength = Field<uint16_t, 4>;
};

}  // namespace tessivar::ntfs
