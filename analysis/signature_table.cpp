/*
 * Pairs the leading bytes of a stream with a content type, and holds the code that tests one row
 * and copies its outputs. A row matches when its byte patterns pass under its join rule and its
 * extra check passes as well; ApplySignature then writes the row's texts and codes into the
 * caller's ContentType. The table is fixed at compile time, and the executable and file halves are
 * slices of that one array. Because callers are to take the first match, the order of the rows is
 * part of their meaning.
 */
#include "analysis/signature_table.h"

#include <cstring>

namespace tessivar {

namespace {

using namespace std::string_view_literals;

constexpr auto kAll = PatternJoin::kAll;
constexpr auto kAny = PatternJoin::kAny;
constexpr auto kFixed = ExtensionSource::kFixed;
constexpr auto kOwnFirst = ExtensionSource::kStreamExtensionFirst;
constexpr BytesAt kUnused{};

// Offsets count from the first byte of the head. The result views the literal without copying it,
// which suits string literals because they live as long as the program.
constexpr BytesAt At(uint16_t offset, std::string_view bytes) { return {offset, bytes, false}; }
constexpr BytesAt AtNoCase(uint16_t offset, std::string_view bytes) { return {offset, bytes, true}; }

// Byte strings with zero bytes in them are written as hex escapes and _sv, so nothing ends early.
constexpr auto kCompoundDocument = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;

// A row with a longer or stricter pattern has to stand above a row that would also accept the same
// head. Row 11, for instance, begins with the four bytes that are all of row 30, so swapping them
// would turn each new Office document into a ZIP archive. The single-byte patterns of row 35 come
// last for the same reason. Rows 4, 7 and 8 share "RIFF" and are told apart by the bytes at offset
// 8. A new row means renumbering those below it and raising kSignatureCount, and
// kExecutableSignatureCount too if it joins the executable half.
constexpr std::array<Signature, kSignatureCount> kTable = {{
    // -- executable half --
    {1, kAll, {kUnused, kUnused}, HeadCheck::kPeDll, "Executable (DLL)", "dll;ocx;", kFixed, kCategoryExecutable, 102, 2},
    {2, kAll, {kUnused, kUnused}, HeadCheck::kPeExe, "Executable (EXE)", "exe;", kFixed, kCategoryExecutable, 101, 2},
    {3, kAll, {At(0, "\xCA\xFE\xBA\xBE"sv), kUnused}, HeadCheck::kNone, "Executable (CLASS)", "class;", kFixed, kCategoryExecutable, 104, 2},
    // -- file half --
    {4, kAll, {At(0, "RIFF"), At(8, "WAVEfmt")}, HeadCheck::kNone, "Audio File (WAV)", "wav;wv", kFixed, kCategoryAudio, 402, 5},
    {5, kAll, {At(4, "ftyp"), At(16, "mp4")}, HeadCheck::kNone, "Video File (MP4)", "mp4;", kFixed, kCategoryVideo, 504, 6},
    {6, kAll, {At(4, "ftypqt"), At(16, "qt  ")}, HeadCheck::kNone, "Video File (QuickTime)", "mov;qt", kFixed, kCategoryVideo, 510, 18},
    {7, kAll, {At(0, "RIFF"), At(8, "CDXAfmt")}, HeadCheck::kNone, "Video File (DAT)", "dat;", kFixed, kCategoryVideo, 508, 6},
    {8, kAll, {At(0, "RIFF"), At(8, "AVI LIST")}, HeadCheck::kNone, "Video File(AVI/DIVX)", "avi;divx", kFixed, kCategoryVideo, 502, 6},
    {9, kAll, {At(0, kCompoundDocument), kUnused}, HeadCheck::kDirectorySectorIsOne, "Executable (MSI)", "msi;", kFixed, kCategoryExecutable, 105, 2},
    {10, kAll, {At(0, kCompoundDocument), kUnused}, HeadCheck::kDirectorySectorNotOne, "Document (Office)", "doc;xls;ppt;pps", kOwnFirst, kCategoryDocument, 608, 14},
    {11, kAll, {At(0, "\x50\x4B\x03\x04\x14\x00\x06\x00"sv), kUnused}, HeadCheck::kNone, "Document (Office New)", "docx;xlsx;pptx;docm;xlsm;pptm;ppsx", kOwnFirst, kCategoryDocument, 609, 14},
    {12, kAll, {At(0, "\x00\x01\x00\x00\x53\x74\x61\x6E"sv), kUnused}, HeadCheck::kNone, "Database File (Access)", "mdb;accdb;", kFixed, kCategoryDatabase, 801, 9},
    {13, kAll, {At(0, "#EXTM3U\r"), kUnused}, HeadCheck::kNone, "Audio List File (M3U)", "m3u;", kFixed, kCategoryAudio, 406, 5},
    {14, kAll, {At(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv), kUnused}, HeadCheck::kNone, "Media File (WMV)", "wmv;asf;wma", kFixed, kCategoryVideo, 501, 6},
    {15, kAll, {AtNoCase(0, "<?xml"), kUnused}, HeadCheck::kNone, "Document (XML)", "xml;", kFixed, kCategoryDocument, 603, 17},
    {16, kAny, {At(4, "mdat"), At(4, "moov")}, HeadCheck::kNone, "Video File (QuickTime)", "mov;qt", kFixed, kCategoryVideo, 510, 18},
    {17, kAll, {At(0, "\x46\x4C\x56\x01"sv), kUnused}, HeadCheck::kNone, "Video File (FLV)", "flv;f4v;f4p;", kFixed, kCategoryVideo, 507, 6},
    {18, kAny, {At(0, "\x00\x00\x01\xBA"sv), At(0, "\x00\x00\x01\xB3"sv)}, HeadCheck::kNone, "Video File (MPEG)", "mpg;mpeg;vob;", kFixed, kCategoryVideo, 503, 6},
    {19, kAll, {At(0, "GIF8"), kUnused}, HeadCheck::kNone, "Image File (GIF)", "gif;", kFixed, kCategoryImage, 204, 13},
    {20, kAll, {At(0, "\x89\x50\x4E\x47"sv), kUnused}, HeadCheck::kNone, "Image File (PNG)", "png;", kFixed, kCategoryImage, 203, 12},
    {21, kAll, {At(0, "\x00\x00\x01\x00"sv), kUnused}, HeadCheck::kNone, "Image File (ICON)", "ico;", kFixed, kCategoryImage, 205, 3},
    {22, kAll, {At(0, "\x00\x00\x02\x00"sv), kUnused}, HeadCheck::kNone, "Image File (CUR)", "cur;", kFixed, kCategoryImage, 206, 3},
    {23, kAll, {At(0, "\x2E\x72\x61\xFD"sv), kUnused}, HeadCheck::kNone, "Real Audio File (RA)", "ra;", kFixed, kCategoryAudio, 403, 19},
    {24, kAll, {At(0, ".RMF"), kUnused}, HeadCheck::kNone, "Real Media File (RM)", "rm;", kFixed, kCategoryAudio, 404, 19},
    {25, kAll, {At(0, "%PDF"), kUnused}, HeadCheck::kNone, "Document (PDF)", "pdf;", kFixed, kCategoryDocument, 601, 15},
    {26, kAll, {At(0, "{\\rt"), kUnused}, HeadCheck::kNone, "Document (RTF)", "rtf;", kFixed, kCategoryDocument, 604, 16},
    {27, kAll, {At(0, "Rar!"), kUnused}, HeadCheck::kNone, "Archive File (RAR)", "rar", kFixed, kCategoryArchive, 302, 4},
    {28, kAll, {At(0, "\x1F\x8B\x08\x08"sv), kUnused}, HeadCheck::kNone, "Archive File (GZIP)", "gz;", kFixed, kCategoryArchive, 304, 4},
    {29, kAll, {At(0, "MSCF"), kUnused}, HeadCheck::kNone, "Archive File (CAB)", "cab;", kFixed, kCategoryArchive, 305, 4},
    {30, kAll, {At(0, "\x50\x4B\x03\x04"sv), kUnused}, HeadCheck::kNone, "Archive File (ZIP)", "zip;jar", kFixed, kCategoryArchive, 301, 4},
    {31, kAny, {At(0, "FWS"), At(0, "CWS")}, HeadCheck::kNone, "Video File (SWF)", "swf;", kFixed, kCategoryVideo, 505, 6},
    {32, kAll, {At(0, "\xFF\xD8"sv), kUnused}, HeadCheck::kNone, "Image File (JPEG)", "jpg;jpeg;jpe", kFixed, kCategoryImage, 202, 3},
    {33, kAll, {At(0, "\xFF\xFB"sv), kUnused}, HeadCheck::kNone, "Audio File (MP3)", "mp3;", kFixed, kCategoryAudio, 401, 5},
    {34, kAll, {At(0, "BM"), kUnused}, HeadCheck::kNone, "Image File (BMP)", "bmp;dib;", kFixed, kCategoryImage, 201, 3},
    {35, kAny, {At(0, "\xE9"sv), At(0, "\xEB"sv)}, HeadCheck::kNone, "Executable (COM)", "com;", kFixed, kCategoryExecutable, 103, 2},
}};

// Every comparison stays inside the head, and the rows are numbered in order.
constexpr bool TableIsSound() {
  // For row 6 the second pattern ends at 16 + 4 = 20, which must not exceed kHeadSize. The number
  // test catches a row that was moved or inserted without renumbering.
  for (size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].number != static_cast<int>(i) + 1) return false;
    for (const BytesAt& p : kTable[i].patterns)
      if (p.offset + p.bytes.size() > kHeadSize) return false;
  }
  return true;
}
// Turns a broken table into a build error, so nothing has to be tested at run time.
static_assert(TableIsSound());

// Works on plain ASCII ranges and so does not depend on the locale; bytes from 0x80 up come back
// unchanged.
unsigned char LowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool BytesMatch(const BytesAt& pattern, const StreamHead& head) {
  if (pattern.offset + pattern.bytes.size() > head.bytes.size()) return false;
  const unsigned char* at = head.bytes.data() + pattern.offset;
  if (!pattern.ignore_case) return std::memcmp(at, pattern.bytes.data(), pattern.bytes.size()) == 0;
  // Both sides are lowered, so a pattern may be written in either case. The cast keeps pattern
  // bytes from 0x80 up from turning negative where char is signed, which would spoil the
  // comparison with the unsigned head.
  for (size_t i = 0; i < pattern.bytes.size(); ++i)
    if (LowerAscii(at[i]) != LowerAscii(static_cast<unsigned char>(pattern.bytes[i]))) return false;
  return true;
}

// Puts the value together byte by byte, lowest first, so the result is the same on every host and
// needs no alignment: 01 00 00 00 gives 1. There is no bounds check, so `offset + 4` must stay
// within the head array.
uint32_t U32At(const StreamHead& head, size_t offset) {
  const unsigned char* p = head.bytes.data() + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The two directory sector checks are exact opposites. Rows 9 and 10 start with the same compound
// document bytes, so this value alone decides between them and one of the two always accepts such
// a head.
bool CheckPasses(HeadCheck check, const StreamHead& head) {
  constexpr size_t kFirstDirectorySector = 48;
  switch (check) {
    case HeadCheck::kNone: return true;
    case HeadCheck::kPeDll: return ClassifyPeImage(head) == PeKind::kDll;
    case HeadCheck::kPeExe: return ClassifyPeImage(head) == PeKind::kExe;
    case HeadCheck::kDirectorySectorIsOne: return U32At(head, kFirstDirectorySector) == 1;
    case HeadCheck::kDirectorySectorNotOne: return U32At(head, kFirstDirectorySector) != 1;
  }
  // Reached only by a value outside the enumerators; a check that is not handled above makes its
  // row fail.
  return false;
}

}  // namespace

std::span<const Signature> SignatureTable() { return kTable; }
// The first 3 rows go here and the other 32 to FileSignatures. A row keeps its number from the
// whole table, so the first file row is number 4 at index 0.
std::span<const Signature> ExecutableSignatures() { return SignatureTable().first(kExecutableSignatureCount); }
std::span<const Signature> FileSignatures() { return SignatureTable().subspan(kExecutableSignatureCount); }

bool SignatureMatches(const Signature& signature, const StreamHead& head) {
  // The starting values are neutral for their joins: `any` needs one hit to become true, and `all`
  // needs one miss to become false.
  bool any = false, all = true, used = false;
  for (const BytesAt& pattern : signature.patterns) {
    // An empty pattern would compare equal to everything, and under kAny that would make the row
    // match every stream.
    if (pattern.bytes.empty()) continue;
    used = true;
    bool hit = BytesMatch(pattern, head);
    any = any || hit;
    all = all && hit;
  }
  // Rows 1 and 2 have no patterns and rest on their check alone. For row 18 and a head starting 00
  // 00 01 B3, the first pattern misses and the second hits, so `all` is false but `any` is true,
  // and kAny lets it pass.
  bool bytes_pass = !used || (signature.join == PatternJoin::kAll ? all : any);
  // The check runs only once the bytes have passed, which spares the other heads the extra work.
  return bytes_pass && CheckPasses(signature.check, head);
}

// Sets these five fields and leaves the rest of `type` as the caller had it.
void ApplySignature(const Signature& signature, std::string_view stream_extension, ContentType& type) {
  type.display_name = signature.display_name;
  // The same container bytes serve several formats, so the stream's own extension is the better
  // hint. For row 10 the extension "xls" yields "xls", while a stream without one gets
  // "doc;xls;ppt;pps".
  bool own = signature.extension_source == ExtensionSource::kStreamExtensionFirst && !stream_extension.empty();
  type.extensions = own ? stream_extension : signature.extensions;
  type.category = signature.category;
  type.type_code = signature.type_code;
  type.image_index = signature.image_index;
}

}  // namespace tessivar
