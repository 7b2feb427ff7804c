// Content types from byte buffers: every row of the signature table, its near misses, the order
// of the rows, the PE header decode and the head read through a source.

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <utility>

#include "analysis/content_type.h"
#include "analysis/signature_table.h"
#include "tests/unit/analysis_fake_source.h"

namespace tessivar {
namespace {

using test::PeImage;
using namespace std::string_literals;

struct Expected {
  int row;  // 0: nothing matched
  const char* name;
  const char* extensions;
  int32_t category;
  uint32_t code;
  int32_t image;
};

// The outcome of each row as the product defines it, written out independently of the table.
const Expected kDll{1, "Executable (DLL)", "dll;ocx;", 1, 102, 2};
const Expected kExe{2, "Executable (EXE)", "exe;", 1, 101, 2};
const Expected kClass{3, "Executable (CLASS)", "class;", 1, 104, 2};
const Expected kWav{4, "Audio File (WAV)", "wav;wv", 4, 402, 5};
const Expected kMp4{5, "Video File (MP4)", "mp4;", 5, 504, 6};
const Expected kQuickTimeFtyp{6, "Video File (QuickTime)", "mov;qt", 5, 510, 18};
const Expected kDat{7, "Video File (DAT)", "dat;", 5, 508, 6};
const Expected kAvi{8, "Video File(AVI/DIVX)", "avi;divx", 5, 502, 6};
const Expected kMsi{9, "Executable (MSI)", "msi;", 1, 105, 2};
const Expected kOffice{10, "Document (Office)", "doc;xls;ppt;pps", 6, 608, 14};
const Expected kOfficeNew{11, "Document (Office New)", "docx;xlsx;pptx;docm;xlsm;pptm;ppsx", 6, 609, 14};
const Expected kAccess{12, "Database File (Access)", "mdb;accdb;", 8, 801, 9};
const Expected kM3u{13, "Audio List File (M3U)", "m3u;", 4, 406, 5};
const Expected kWmv{14, "Media File (WMV)", "wmv;asf;wma", 5, 501, 6};
const Expected kXml{15, "Document (XML)", "xml;", 6, 603, 17};
const Expected kQuickTimeAtom{16, "Video File (QuickTime)", "mov;qt", 5, 510, 18};
const Expected kFlv{17, "Video File (FLV)", "flv;f4v;f4p;", 5, 507, 6};
const Expected kMpeg{18, "Video File (MPEG)", "mpg;mpeg;vob;", 5, 503, 6};
const Expected kGif{19, "Image File (GIF)", "gif;", 2, 204, 13};
const Expected kPng{20, "Image File (PNG)", "png;", 2, 203, 12};
const Expected kIcon{21, "Image File (ICON)", "ico;", 2, 205, 3};
const Expected kCur{22, "Image File (CUR)", "cur;", 2, 206, 3};
const Expected kRa{23, "Real Audio File (RA)", "ra;", 4, 403, 19};
const Expected kRm{24, "Real Media File (RM)", "rm;", 4, 404, 19};
const Expected kPdf{25, "Document (PDF)", "pdf;", 6, 601, 15};
const Expected kRtf{26, "Document (RTF)", "rtf;", 6, 604, 16};
const Expected kRar{27, "Archive File (RAR)", "rar", 3, 302, 4};
const Expected kGzip{28, "Archive File (GZIP)", "gz;", 3, 304, 4};
const Expected kCab{29, "Archive File (CAB)", "cab;", 3, 305, 4};
const Expected kZip{30, "Archive File (ZIP)", "zip;jar", 3, 301, 4};
const Expected kSwf{31, "Video File (SWF)", "swf;", 5, 505, 6};
const Expected kJpeg{32, "Image File (JPEG)", "jpg;jpeg;jpe", 2, 202, 3};
const Expected kMp3{33, "Audio File (MP3)", "mp3;", 4, 401, 5};
const Expected kBmp{34, "Image File (BMP)", "bmp;dib;", 2, 201, 3};
const Expected kCom{35, "Executable (COM)", "com;", 1, 103, 2};
const Expected kUnknown{0, "Unknown", "", 1111, 1111, 0};

// Bytes placed at offsets; the buffer is as long as the last piece needs.
std::string At(std::initializer_list<std::pair<size_t, std::string>> pieces) {
  std::string bytes;
  for (const auto& [offset, data] : pieces) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
    bytes.replace(offset, data.size(), data);
  }
  return bytes;
}

std::string U32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;

struct Case {
  const char* what;
  std::string bytes;
  Expected expected;
  std::string stream_extension = "";
  const char* extensions_override = nullptr;  // when the stream's own extension stands in
};

int FirstMatchingRow(const StreamHead& head) {
  for (const Signature& s : SignatureTable())
    if (SignatureMatches(s, head)) return s.number;
  return 0;
}

std::vector<Case> Cases() {
  return {
      // PE images and their header decode.
      {"DLL", PeImage(1024, 0x80, 0x2102), kDll},
      {"EXE", PeImage(1024, 0x80, 0x0102), kExe},
      {"EXE longer than the head", PeImage(70000, 0xF0, 0x0002), kExe},
      {"header at the last offset that fits", PeImage(1024, 1000, 0x0002), kExe},
      {"DLL header at the last offset that fits", PeImage(1024, 1000, 0x2000), kDll},
      {"header one byte too far", PeImage(1025, 1001, 0x0002), kUnknown},
      {"header pointer 2000", PeImage(4096, 2000, 0x0002), kUnknown},
      {"negative header pointer", PeImage(1024, INT32_MIN, 0x0002), kUnknown},
      {"header pointer -1", PeImage(1024, -1, 0x0002), kUnknown},
      {"PE image of 1023 bytes", PeImage(1023, 0x80), kUnknown},
      {"MZ alone", "MZ", kUnknown},
      {"PE signature wrong", [] { auto b = PeImage(1024); b[0x80 + 3] = 1; return b; }(), kUnknown},
      {"ZM instead of MZ", [] { auto b = PeImage(1024); std::swap(b[0], b[1]); return b; }(), kUnknown},
      // Row 3.
      {"Java class", "\xCA\xFE\xBA\xBE\x00\x00\x00\x34"s, kClass},
      {"class near miss", "\xCA\xFE\xBA\xBF"s, kUnknown},
      // RIFF rows: WAV is decided before DAT and AVI.
      {"WAV", At({{0, "RIFF"}, {4, U32(36)}, {8, "WAVEfmt "}}), kWav},
      {"WAV near miss", At({{0, "RIFF"}, {8, "WAVEfmX"}}), kUnknown},
      {"DAT", At({{0, "RIFF"}, {8, "CDXAfmt"}}), kDat},
      {"DAT near miss", At({{0, "RIFF"}, {8, "CDXAFmt"}}), kUnknown},
      {"AVI", At({{0, "RIFF"}, {8, "AVI LIST"}}), kAvi},
      {"AVI near miss", At({{0, "RIFF"}, {8, "AVI LISX"}}), kUnknown},
      {"AVI without RIFF", At({{0, "RIFX"}, {8, "AVI LIST"}}), kUnknown},
      // ISO media.
      {"MP4", At({{0, U32(0x20000000)}, {4, "ftypisom"}, {16, "mp41"}}), kMp4},
      {"MP4 brand decides over QuickTime", At({{4, "ftypqt  "}, {16, "mp4 "}}), kMp4},
      {"MP4 near miss", At({{4, "ftyp"}, {16, "mp5"}}), kUnknown},
      {"QuickTime ftyp", At({{4, "ftypqt  "}, {16, "qt  "}}), kQuickTimeFtyp},
      {"QuickTime ftyp near miss", At({{4, "ftypqt  "}, {16, "qt x"}}), kUnknown},
      {"QuickTime mdat", At({{4, "mdat"}}), kQuickTimeAtom},
      {"QuickTime moov", At({{4, "moov"}}), kQuickTimeAtom},
      {"QuickTime atom near miss", At({{4, "mdaT"}}), kUnknown},
      // Compound documents: one header value tells an installer from an Office file.
      {"MSI", At({{0, kCompound}, {48, U32(1)}}), kMsi},
      {"Office", At({{0, kCompound}, {48, U32(2)}}), kOffice},
      {"Office, value 0x101 at 48", At({{0, kCompound}, {48, U32(0x101)}}), kOffice},
      {"compound header alone", kCompound, kOffice},
      {"Office with an extension", At({{0, kCompound}, {48, U32(0)}}), kOffice, "txt", "txt"},
      {"compound near miss", At({{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0"s}, {48, U32(1)}}), kUnknown},
      // Zip: the Office package header is tested before the plain zip.
      {"Office New", "PK\x03\x04\x14\x00\x06\x00"s, kOfficeNew},
      {"Office New with an extension", "PK\x03\x04\x14\x00\x06\x00"s, kOfficeNew, "zip", "zip"},
      {"zip with other flags", "PK\x03\x04\x14\x00\x08\x00"s, kZip},
      {"zip version 10", "PK\x03\x04\x0A\x00\x00\x00"s, kZip},
      {"zip near miss", "PK\x03\x05"s, kUnknown},
      {"zip's own extension is not used", "PK\x03\x04\x0A\x00"s, kZip, "docx"},
      // Fixed headers.
      {"Access", "\x00\x01\x00\x00Standard Jet DB"s, kAccess},
      {"Access near miss", "\x00\x01\x00\x00Stam"s, kUnknown},
      {"M3U", "#EXTM3U\r\n#EXTINF:1,x\r\n", kM3u},
      {"M3U with a bare line feed", "#EXTM3U\n", kUnknown},
      {"M3U in lower case", "#extm3u\r\n", kUnknown},
      {"WMV", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"s, kWmv},
      {"WMV near miss", "\x30\x26\xB2\x75\x8E\x66\xCF\x10"s, kUnknown},
      {"XML", "<?xml version=\"1.0\"?>", kXml},
      {"XML in capitals", "<?XML version", kXml},
      {"XML mixed case", "<?XmL", kXml},
      {"XML cut short", "<?xm", kUnknown},
      {"XML near miss", "<!xml", kUnknown},
      {"FLV", "FLV\x01\x05"s, kFlv},
      {"FLV near miss", "FLV\x02"s, kUnknown},
      {"MPEG pack", "\x00\x00\x01\xBA\x44"s, kMpeg},
      {"MPEG sequence", "\x00\x00\x01\xB3"s, kMpeg},
      {"MPEG near miss", "\x00\x00\x01\xBB"s, kUnknown},
      {"GIF", "GIF89a", kGif},
      {"GIF near miss", "GIF7", kUnknown},
      {"PNG", "\x89PNG\r\n\x1A\n"s, kPng},
      {"PNG near miss", "\x89PNH"s, kUnknown},
      {"ICON", "\x00\x00\x01\x00\x01\x00"s, kIcon},
      {"ICON near miss", "\x00\x00\x01\x01"s, kUnknown},
      {"CUR", "\x00\x00\x02\x00\x01\x00"s, kCur},
      {"CUR near miss", "\x00\x00\x03\x00"s, kUnknown},
      {"RealAudio", "\x2E\x72\x61\xFD\x00"s, kRa},
      {"RealAudio near miss", "\x2E\x72\x61\xFE"s, kUnknown},
      {"RealMedia", ".RMF\x00"s, kRm},
      {"RealMedia near miss", ".RMG", kUnknown},
      {"PDF", "%PDF-1.7", kPdf},
      {"PDF near miss", "%PDE", kUnknown},
      {"RTF", "{\\rtf1\\ansi", kRtf},
      {"RTF near miss", "{\\rT", kUnknown},
      {"RAR", "Rar!\x1A\x07\x00"s, kRar},
      {"RAR near miss", "Rar?", kUnknown},
      {"GZIP with a name", "\x1F\x8B\x08\x08"s, kGzip},
      {"GZIP without the name flag", "\x1F\x8B\x08\x00"s, kUnknown},
      {"CAB", "MSCF\x00\x00"s, kCab},
      {"CAB near miss", "MSCG", kUnknown},
      {"SWF", "FWS\x09", kSwf},
      {"compressed SWF of 3 bytes", "CWS", kSwf},
      {"SWF near miss", "ZWS", kUnknown},
      {"JPEG", "\xFF\xD8\xFF\xE0"s, kJpeg},
      {"JPEG near miss", "\xFF\xD9"s, kUnknown},
      {"MP3", "\xFF\xFB\x90"s, kMp3},
      {"MP3 near miss", "\xFF\xFA"s, kUnknown},
      {"BMP", "BM\x36\x00"s, kBmp},
      {"BMP near miss", "BN", kUnknown},
      {"COM near jump", "\xE9"s, kCom},
      {"COM short jump", "\xEB\x3C\x90"s, kCom},
      {"COM near miss", "\xEA"s, kUnknown},
      // Nothing.
      {"empty", "", kUnknown},
      {"plain text", "hello, world", kUnknown},
      {"a signature past the head", std::string(1024, ' ') + "%PDF", kUnknown},
  };
}

TEST(ContentTypes, EveryRowAndItsNearMisses) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    StreamHead head = StreamHead::From(c.bytes);
    EXPECT_EQ(FirstMatchingRow(head), c.expected.row);
    ContentType type;
    TypeStreamHead(head, c.stream_extension, type);
    EXPECT_EQ(type.display_name, c.expected.name);
    EXPECT_EQ(type.extensions, c.extensions_override ? c.extensions_override : c.expected.extensions);
    EXPECT_EQ(type.category, c.expected.category);
    EXPECT_EQ(type.type_code, c.expected.code);
    EXPECT_EQ(type.image_index, c.expected.image);
  }
}

TEST(ContentTypes, EveryRowIsCoveredByACase) {
  std::set<int> hit;
  for (const Case& c : Cases()) hit.insert(c.expected.row);
  for (const Signature& s : SignatureTable()) EXPECT_TRUE(hit.count(s.number)) << "row " << s.number;
  EXPECT_EQ(SignatureTable().size(), 35u);
}

TEST(ContentTypes, HalvesSplitAtTheThirdRow) {
  ContentType type;
  // The installer package is an executable by category yet belongs to the file half.
  StreamHead msi = StreamHead::From(At({{0, kCompound}, {48, U32(1)}}));
  EXPECT_FALSE(MatchExecutableSignature(msi, "", type));
  EXPECT_TRUE(MatchFileSignature(msi, "", type));
  EXPECT_EQ(type.type_code, 105u);

  StreamHead exe = StreamHead::From(PeImage(2048));
  ContentType untouched;
  untouched.extensions = "kept";
  EXPECT_FALSE(MatchFileSignature(exe, "", untouched));
  EXPECT_EQ(untouched.extensions, "kept");
  EXPECT_EQ(untouched.display_name, "");
  EXPECT_TRUE(MatchExecutableSignature(exe, "", type));
  EXPECT_EQ(type.type_code, 101u);

  StreamHead klass = StreamHead::From("\xCA\xFE\xBA\xBE"s);
  EXPECT_TRUE(MatchExecutableSignature(klass, "", type));
  EXPECT_FALSE(IsWindowsPEFile(klass, "", type));
  EXPECT_TRUE(IsWindowsPEFile(StreamHead::From(PeImage(1024, 0x80, 0x2000)), "", type));
  EXPECT_EQ(type.display_name, "Executable (DLL)");
}

TEST(ContentTypes, UnknownLeavesTheExtensionListAsTheCallerSetIt) {
  ContentType type;
  type.extensions = "preset";
  TypeStreamHead(StreamHead::From("nothing known"), "txt", type);
  EXPECT_EQ(type.display_name, "Unknown");
  EXPECT_EQ(type.extensions, "preset");
}

TEST(ClassifyPeImage, ReadsTheDllBitOnly) {
  EXPECT_EQ(ClassifyPeImage(StreamHead::From(PeImage(1024, 0x80, 0xFFFF))), PeKind::kDll);
  EXPECT_EQ(ClassifyPeImage(StreamHead::From(PeImage(1024, 0x80, 0xDFFF))), PeKind::kExe);
  EXPECT_EQ(ClassifyPeImage(StreamHead::From(PeImage(1024, 0x80, 0x0000))), PeKind::kExe);
  EXPECT_EQ(ClassifyPeImage(StreamHead::From(PeImage(500))), PeKind::kNone);
}

// ---- reading through a source ----

struct SourceCase {
  test::AnalysisFakeSource source;
  SourceCase() {
    source.files["/v/f"].content = "text";
    source.files["/v/f"].streams = {{"exe", PeImage(5000)}, {"png", "\x89PNG"s}, {"empty", ""}};
    source.files["/v/exe"].content = PeImage(1024);
    source.files["/v/small.exe"].content = PeImage(500);
    source.files["/v/dir"].is_folder = true;
  }
};

TEST(GetStreamFileType, OneOpenAndAtMostOneHeadOfBytes) {
  for (size_t chunk : {size_t{1} << 20, size_t{100}, size_t{1}}) {
    SourceCase c;
    c.source.chunk = chunk;  // a reader that delivers less than asked is read until the head is full
    ContentType type;
    ASSERT_TRUE(GetStreamFileType(c.source, "/v/f", "exe", "", type)) << chunk;
    EXPECT_EQ(type.display_name, "Executable (EXE)") << chunk;
    EXPECT_EQ(c.source.Opens("/v/f", "exe"), 1);
    EXPECT_EQ(c.source.Delivered("/v/f", "exe"), 1024u);
    EXPECT_EQ(c.source.Opens("/v/f", ""), 0);  // the base file is not touched
  }
}

TEST(GetStreamFileType, FailuresWriteNothing) {
  SourceCase c;
  c.source.fail_read.insert({"/v/f", "png"});
  ContentType type;
  type.display_name = "before";
  EXPECT_FALSE(GetStreamFileType(c.source, "/v/f", "missing", "", type));
  EXPECT_FALSE(GetStreamFileType(c.source, "/v/f", "png", "", type));
  EXPECT_EQ(type.display_name, "before");
  EXPECT_EQ(type.category, 0);

  EXPECT_TRUE(GetStreamFileType(c.source, "/v/f", "empty", "", type));
  EXPECT_EQ(type.display_name, "Unknown");
  EXPECT_EQ(type.image_index, 0);
  EXPECT_EQ(type.extensions, "");
}

TEST(ReadStreamHead, BytesPastTheReadCountAreZero) {
  SourceCase c;
  c.source.files["/v/f"].streams.push_back({"short", "\x00\x00\x01"s});
  StreamHead head;
  ASSERT_TRUE(ReadStreamHead(c.source, "/v/f", "exe", head));
  EXPECT_EQ(head.count, 1024u);
  // A short stream read into the same head is compared against zeros, never the older bytes.
  ASSERT_TRUE(ReadStreamHead(c.source, "/v/f", "short", head));
  EXPECT_EQ(head.count, 3u);
  EXPECT_EQ(head.bytes[60], 0);
  ContentType type;
  TypeStreamHead(head, "", type);
  EXPECT_EQ(type.display_name, "Image File (ICON)");  // its fourth byte is the zero fill
}

TEST(IsBinaryFile, OnlyAWholeExecutableHead) {
  SourceCase c;
  EXPECT_TRUE(IsBinaryFile(c.source, "/v/exe"));
  EXPECT_FALSE(IsBinaryFile(c.source, "/v/small.exe"));
  EXPECT_FALSE(IsBinaryFile(c.source, "/v/f"));
  EXPECT_FALSE(IsBinaryFile(c.source, "/v/dir"));
  EXPECT_FALSE(IsBinaryFile(c.source, "/v/missing"));
  c.source.fail_read.insert({"/v/exe", ""});
  EXPECT_FALSE(IsBinaryFile(c.source, "/v/exe"));
  EXPECT_EQ(c.source.Opens("/v/exe", ""), 2);
}

}  // namespace
}  // namespace tessivar
