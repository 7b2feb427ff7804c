// The Zone.Identifier decoder against a table of contents (typical, UTF-16, broken, binary, huge,
// hostile), the text it shows, and the modern known-stream list on and off.

#include <gtest/gtest.h>

#include <memory>

#include "analysis/modern_known_streams.h"
#include "analysis/threat_rating.h"
#include "analysis/zone_identifier.h"
#include "scan/scan_engine.h"
#include "unit/analysis_fake_source.h"

namespace tessivar::test {
namespace {

// Checks how Zone.Identifier text is decoded and displayed, and which streams count as known with
// the modern list off and on. The helpers build the inputs byte by byte: UTF-16 text, a resource
// fork and a property set. The decoder and the display functions are called directly, while stream
// reads go through an AnalysisFakeSource holding the bytes in memory. The known-stream table runs
// through a ScanEngine with IsModernKnownStream plugged in, and the last tests call that check and
// the type rating on their own.
std::string Utf16(const std::u16string& text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    // Each unit is split without looking at its meaning, so a lone surrogate passes through for
    // the decoder to refuse. U+00E9 becomes E9 00 in little-endian order and 00 E9 in big-endian.
    char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  }
  return out;
}

// Ends with a line break, so tests can append a further key, comment or section as a line of its
// own.
const std::string kTypical =
    "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.org/downloads\r\n"
    "HostUrl=https://cdn.example.org/setup.exe\r\n";

struct DecodeCase {
  const char* what;
  std::string content;
  // When false, decoding must give no record and the fields below are not compared, so such rows
  // leave them at their defaults.
  bool record;
  int64_t zone_id = 0;
  std::string host_url = {};
  std::string referrer_url = {};
  // Keys without a field of their own, and repeats of those that have one, in the order they
  // appear in the content.
  std::vector<ZoneField> other = {};
};

TEST(ZoneIdentifier, DecodesTable) {
  // The row using this cuts it to kZoneRecordLimit bytes, so its refusal can't come from exceeding
  // that limit. The "huge" row is the one that does exceed it, by the 24 bytes before its filler.
  const std::string line60k = "[ZoneTransfer]\nZoneId=3\nHostUrl=https://x/" + std::string(60 * 1024, 'a') + "\n";
  // Markup alone does not spoil a record, as the row with <b> in its URL shows; the escape and
  // bell bytes are what make this one unreadable.
  const std::string hostile_url = "https://evil.example/<script>alert(1)</script>\x1b]0;pwned\x07\x1b[2J";
  // Contents with zero bytes are built with an explicit length, since a plain literal would stop
  // at the first zero. Some literals are split in two, as in "\xBC" "cher", because a hex escape
  // would otherwise swallow the following c as another digit.
  DecodeCase cases[] = {
      {"classic, no URLs", "[ZoneTransfer]\r\nZoneId=3\r\n", true, 3},
      {"typical with URLs", kTypical, true, 3, "https://cdn.example.org/setup.exe", "https://example.org/downloads"},
      {"LF lines, spaces, section in other case", "[zonetransfer]\n  zoneid = 2 \nhosturl= about:internet\n", true, 2,
       "about:internet"},
      {"UTF-8 BOM", "\xEF\xBB\xBF[ZoneTransfer]\nZoneId=1\n", true, 1},
      {"UTF-16 LE with BOM",
       Utf16(u"[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://b\u00fccher.example/\u00e9\r\n", true), true, 4,
       "https://b\xC3\xBC" "cher.example/\xC3\xA9"},
      {"UTF-16 BE with BOM", Utf16(u"[ZoneTransfer]\nZoneId=0\n", false), true, 0},
      {"zone id past the named ones", "[ZoneTransfer]\nZoneId=17\n", true, 17},
      {"Windows 10 store app keys and unknown keys in order",
       "[ZoneTransfer]\nZoneId=3\nLastWriterPackageFamilyName=Microsoft.Office.OneNote_8wekyb3d8bbwe\n"
       "AppDefinedZoneId=0\nZeta=1\nAlpha=2\n",
       true, 3, "", "", {{"Zeta", "1"}, {"Alpha", "2"}}},
      {"duplicate keys: the first counts, repeats are kept",
       "[ZoneTransfer]\nZoneId=3\nHostUrl=https://first/\nZoneId=0\nHostUrl=https://second/\n", true, 3,
       "https://first/", "", {{"ZoneId", "0"}, {"HostUrl", "https://second/"}}},
      {"keys of other sections are not the zone's", "[Other]\nHostUrl=https://no/\n[ZoneTransfer]\nZoneId=3\n", true,
       3},
      {"hostile URL kept as written", "[ZoneTransfer]\nZoneId=3\nHostUrl=https://evil.example/<b>\"'&</b>\n", true, 3,
       "https://evil.example/<b>\"'&</b>"},
      {"no section", "ZoneId=3\nHostUrl=https://x/\n", false},
      {"section without ZoneId", "[ZoneTransfer]\nHostUrl=https://x/\n", false},
      {"ZoneId not a number", "[ZoneTransfer]\nZoneId=three\n", false},
      {"ZoneId too long", "[ZoneTransfer]\nZoneId=1234567890123456789\n", false},
      {"empty", "", false},
      {"binary", std::string("MZ\x90\0\x03\0\0\0\x04\0", 10) + "[ZoneTransfer]\nZoneId=3\n", false},
      {"UTF-16 without BOM", std::string("[\0Z\0o\0n\0e\0", 10), false},
      {"UTF-16 odd length", Utf16(u"[ZoneTransfer]\nZoneId=3\n", true) + "x", false},
      {"UTF-16 lone surrogate", Utf16(u"[ZoneTransfer]\nZoneId=3\nHostUrl=\xD800x\n", true), false},
      {"invalid UTF-8", "[ZoneTransfer]\nZoneId=3\nHostUrl=https://x/\xC0\xAF\n", false},
      {"terminal escape inside", "[ZoneTransfer]\nZoneId=3\nHostUrl=" + hostile_url + "\n", false},
      {"C1 control inside", "[ZoneTransfer]\nZoneId=3\nHostUrl=https://x/\xC2\x9B" "2J\n", false},
      {"lone CR inside a line", "[ZoneTransfer]\nZoneId=3\rHostUrl=x\n", false},
      {"a 60 KiB line", line60k.substr(0, kZoneRecordLimit), false},
      {"huge", "[ZoneTransfer]\nZoneId=3\n" + std::string(kZoneRecordLimit, '\n'), false},
  };
  for (const auto& c : cases) {
    std::optional<ZoneRecord> r = DecodeZoneIdentifier(c.content);
    // ASSERT ends the whole table at the first row whose outcome is wrong, so later rows go
    // unchecked until that one is mended.
    ASSERT_EQ(r.has_value(), c.record) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->zone_id, c.zone_id) << c.what;
    EXPECT_EQ(r->host_url, c.host_url) << c.what;
    EXPECT_EQ(r->referrer_url, c.referrer_url) << c.what;
    EXPECT_EQ(r->other, c.other) << c.what;
  }
}

TEST(ZoneIdentifier, KeepsTheStoreAppKeys) {
  auto r = DecodeZoneIdentifier(
      "[ZoneTransfer]\r\nZoneId=3\r\nLastWriterPackageFamilyName=Microsoft.Office.OneNote_8wekyb3d8bbwe\r\n"
      "AppDefinedZoneId=0\r\n");
  ASSERT_TRUE(r);
  // The table above shows only that these two keys stay out of the leftover list; here their
  // values are checked in their own fields. The app's zone id is kept as text, not converted to a
  // number.
  EXPECT_EQ(r->last_writer_package_family_name, "Microsoft.Office.OneNote_8wekyb3d8bbwe");
  EXPECT_EQ(r->app_defined_zone_id, "0");
  EXPECT_TRUE(r->other.empty());
}

TEST(ZoneIdentifier, ZoneNames) {
  EXPECT_EQ(ZoneName(0), "Local machine");
  EXPECT_EQ(ZoneName(1), "Local intranet");
  EXPECT_EQ(ZoneName(2), "Trusted sites");
  EXPECT_EQ(ZoneName(3), "Internet");
  EXPECT_EQ(ZoneName(4), "Restricted sites");
  // Outside 0 to 4 there is no name, and the number itself is shown, including a negative one.
  EXPECT_EQ(ZoneName(5), "5");
  EXPECT_EQ(ZoneName(-1), "-1");
}

TEST(ZoneIdentifier, OriginLineShowsZoneAndUrl) {
  // Dereferenced without a check, which relies on kTypical decoding to a record, as the table test
  // expects.
  ZoneRecord r = *DecodeZoneIdentifier(kTypical);
  EXPECT_EQ(ZoneOriginLine(r), "Came from: Internet, https://cdn.example.org/setup.exe");
  // With no host URL the referrer takes its place. Once both are empty the comma goes too, and a
  // zone without a name appears as its number.
  r.host_url.clear();
  EXPECT_EQ(ZoneOriginLine(r), "Came from: Internet, https://example.org/downloads");
  r.referrer_url.clear();
  r.zone_id = 9;
  EXPECT_EQ(ZoneOriginLine(r), "Came from: 9");
}

TEST(ZoneIdentifier, OriginLineShowsTheUrlEscaped) {
  // Built by hand because the decoder refuses content with an escape byte, while the display must
  // cope with whatever a record holds.
  ZoneRecord r;
  r.zone_id = 3;
  r.host_url = "https://x/\x1b[31mred";
  EXPECT_EQ(ZoneOriginLine(r), "Came from: Internet, https://x/\\x1B[31mred");
  // E2 80 AE is the UTF-8 form of U+202E, which reverses the text after it on screen, so "gpj.exe"
  // would read as "exe.jpg". It has to appear as a visible escape instead.
  r.host_url = "https://x/\xE2\x80\xAEgpj.exe";
  EXPECT_EQ(ZoneOriginLine(r), "Came from: Internet, https://x/\\u202Egpj.exe");
}

TEST(ZoneIdentifier, ReadsAtMostTheLimitFromTheStream) {
  AnalysisFakeSource source;
  // Shorter than the limit-sized stream below, so the reader has to join several reads and still
  // stop in time.
  source.chunk = 1000;  // many short reads
  source.files["/d/setup.exe"].streams = {{"Zone.Identifier", kTypical},
                                          {"big", kTypical + std::string(kZoneRecordLimit, ';')}};
  auto r = ReadZoneRecord(source, "/d/setup.exe", "Zone.Identifier");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host_url, "https://cdn.example.org/setup.exe");
  EXPECT_FALSE(ReadZoneRecord(source, "/d/setup.exe", "big"));
  // One byte past the limit is allowed, as it is enough to tell a stream that just fits from one
  // that is too long without reading the rest.
  EXPECT_LE(source.Delivered("/d/setup.exe", "big"), kZoneRecordLimit + 1);
  EXPECT_FALSE(ReadZoneRecord(source, "/d/setup.exe", "missing"));
}

// Writes the lowest `width` bytes, highest first: 264 in four bytes becomes 00 00 01 08. The
// string must already reach at + width, since nothing here grows it.
void PutBigEndian(std::string& s, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// A resource fork: 16-byte header, the reserved bytes, one 4-byte resource at offset 256, and a
// 50-byte map with one type whose one reference points at it.
std::string ResourceFork() {
  std::string fork(256 + 8 + 50, '\0');
  // The header gives data offset 256, map offset 264, data length 8 and map length 50, which
  // together end exactly at the fork's 314 bytes.
  PutBigEndian(fork, 0, 256, 4);
  PutBigEndian(fork, 4, 264, 4);
  PutBigEndian(fork, 8, 8, 4);
  PutBigEndian(fork, 12, 50, 4);
  // Resource data starts with its own length, so the 8 data bytes are a 4-byte count followed by
  // "icon".
  PutBigEndian(fork, 256, 4, 4);
  fork.replace(260, 4, "icon");
  const size_t map = 264;
  PutBigEndian(fork, map + 24, 28, 2);      // type list
  PutBigEndian(fork, map + 26, 50, 2);      // name list (empty)
  // Counts in the map are stored as one less than the real number, so 0 means one; the same holds
  // for the resource count below.
  PutBigEndian(fork, map + 28, 0, 2);       // one type
  fork.replace(map + 30, 4, "icns");
  PutBigEndian(fork, map + 34, 0, 2);       // one resource
  // Counted from the type list, not from the map: 28 + 10 = 38, where the reference's id is
  // written next.
  PutBigEndian(fork, map + 36, 10, 2);      // its reference list
  PutBigEndian(fork, map + 38, 128, 2);     // id
  PutBigEndian(fork, map + 40, 0xFFFF, 2);  // no name
  // Three bytes wide and relative to the data area, so 0 leads to the length at offset 256.
  PutBigEndian(fork, map + 43, 0, 3);       // data offset
  return fork;
}

struct KnownCase {
  const char* what;
  std::string name;
  std::string content;
  // The answer expected from the classic table alone; the next field is the answer with
  // ModernKnownStreams on.
  bool known_by_default;
  bool known_with_modern;
};

// A PropertySetStream header with one set of one property, `size` bytes in all (the classic
// table already knows summary sets under 1000 bytes).
std::string PropertySet(size_t size = 1500) {
  std::string s(size, '\0');
  // Property sets are little-endian: FE FF is the byte order mark, byte 24 the number of sets, and
  // byte 44 the offset of the set, right after its 16-byte format identifier.
  s[0] = '\xFE', s[1] = '\xFF', s[24] = 1, s[44] = 48;
  PutBigEndian(s, 48, 0, 4);
  // The set's own length, lowest byte first, covers everything after the 48-byte header. For 1500
  // bytes that is 1452, written as AC 05 00 00.
  for (int i = 0; i < 4; ++i) s[48 + i] = static_cast<char>((size - 48) >> (8 * i));
  s[52] = 1;                    // one property
  // The offset counts from the start of the set, so the value's type lands at 48 + 16 = 64 and the
  // value at 68. A size below 69 would write past the string.
  s[56] = 2, s[60] = 16;        // identifier 2 at offset 16
  s[48 + 16] = 2, s[48 + 20] = 7;  // VT_I2 7
  return s;
}

std::string Repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(ModernKnownStreams, OnlyWithTheSettingOn) {
  std::string long_zone = kTypical + "LastWriterPackageFamilyName=Microsoft.MicrosoftEdge_8wekyb3d8bbwe\r\n";
  std::string exe = "MZ" + std::string(600, '\0');
  // Ends in a complete zone section, so a check that merely looked for one somewhere in the
  // content would wrongly accept it.
  std::string rtf = "{\\rtf1\\ansi{\\object\\objemb{\\*\\objdata 0105000002000000}}}\r\n" + kTypical;
  std::string fork_then_exe = ResourceFork() + exe;
  std::string fork_hiding_exe = ResourceFork();  // the program sits in the data, no reference to it
  // Both header fields are patched before the insertion, which lies behind them at 264. The data
  // grows to 8 + 4 + 602 = 614 bytes and the map moves to 870, so the layout stays consistent and
  // only the missing reference gives the program away.
  PutBigEndian(fork_hiding_exe, 8, static_cast<uint32_t>(8 + 4 + exe.size()), 4);
  PutBigEndian(fork_hiding_exe, 4, static_cast<uint32_t>(264 + 4 + exe.size()), 4);
  // The four bytes are the program's length, 0x25A = 602, in the form of a resource's length
  // prefix. They are fixed, so they must change along with the size of exe.
  fork_hiding_exe.insert(264, std::string("\0\0\x02\x5A", 4) + exe);
  // The set declares 48 bytes after its header and so ends at 96; the program begins right there,
  // outside anything the set accounts for.
  std::string set_then_exe = PropertySet(96) + exe;
  KnownCase cases[] = {
      {"short classic zone", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n", true, true},
      {"zone with URLs", "Zone.Identifier", long_zone, false, true},
      {"zone with URLs, other case", "zone.identifier", long_zone, false, true},
      {"zone with comments and a few other keys", "Zone.Identifier",
       "; written by a browser\r\n\r\n" + kTypical + "Flags=1\r\n", false, true},
      {"large text that is no zone record", "Zone.Identifier", std::string(200, 'a'), false, false},
      {"program named Zone.Identifier", "Zone.Identifier", exe, false, false},
      {"zone record past the limit", "Zone.Identifier", kTypical + std::string(kZoneRecordLimit, ';'), false, false},
      {"RTF ending in a zone section", "Zone.Identifier", rtf, false, false},
      {"script above a zone section", "Zone.Identifier", "Start-Process calc\r\n" + kTypical, false, false},
      {"base64 in another key", "Zone.Identifier", kTypical + "Blob=" + std::string(300, 'A') + "\r\n", false, false},
      {"an empty referrer", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=\r\nHostUrl=about:internet\r\n",
       false, true},
      {"a URL with a space", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/a b/setup.exe\r\n",
       false, false},
      {"a data URL", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=data:;base64,TVqQAAMA\r\n", false,
       false},
      {"repeated key", "Zone.Identifier", kTypical + "ZoneId=0\r\n", false, false},
      {"second section", "Zone.Identifier", kTypical + "[Run]\r\nx=1\r\n", false, false},
      {"eight comments", "Zone.Identifier", kTypical + Repeat("; c\r\n", 8), false, true},
      {"nine comments", "Zone.Identifier", kTypical + Repeat("; c\r\n", 9), false, false},
      {"resource fork", "AFP_Resource", ResourceFork(), false, true},
      {"program named AFP_Resource", "AFP_Resource", exe, false, false},
      {"truncated resource fork", "AFP_Resource", ResourceFork().substr(0, 300), false, false},
      {"resource fork with a program after it", "AFP_Resource", fork_then_exe, false, false},
      {"resource fork with an unreferenced program inside", "AFP_Resource", fork_hiding_exe, false, false},
      {"summary property set", "\x05SummaryInformation", PropertySet(), false, true},
      {"property set by FMTID", "\x05" + std::string("abcdefghijklmnopqrstuvwxyz").substr(0, 20) + "012345",
       PropertySet(), false, true},
      {"small summary set, classic rule", "\x05SummaryInformation", PropertySet(96), true, true},
      {"program under a property set name", "\x05SummaryInformation", exe + std::string(1000, 'x'), false, false},
      {"property set with a program after it", "\x05" "abcdefghijklmnopqrstuvwxyz", set_then_exe, false, false},
      {"property set under another name", "SummaryInformation", PropertySet(), false, false},
      {"FMTID name one letter short", "\x05" "abcdefghijklmnopqrstuvwxy", PropertySet(), false, false},
      {"SmartScreen text", "SmartScreen", "Anaheim", false, true},
      {"SmartScreen UTF-16", "SmartScreen", std::string("\xFF\xFE" "A\0n\0a\0", 8), false, true},
      {"program named SmartScreen", "SmartScreen", exe, false, false},
      {"SmartScreen with a control byte", "SmartScreen", "run\x1b[0m", false, false},
      {"long SmartScreen text", "SmartScreen", std::string(65, 'a'), false, false},
      {"unrelated stream", "payload", long_zone, false, false},
  };
  for (bool modern : {false, true}) {
    AnalysisFakeSource source;
    auto engine = ScanEngine::Create(std::make_shared<ResultList>(),
                                     std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
    ScanOptions options;
    options.ModernKnownStreams = modern;
    engine->SetOptions(options);
    // Installed in both rounds, so with the setting off it is the engine that must leave the check
    // unused.
    engine->SetContentKnownCheck(IsModernKnownStream);
    for (const auto& c : cases) {
      // Replaces the whole stream list, leaving the file with just this row's stream.
      source.files["/f"].streams = {{c.name, c.content}};
      std::string type;
      bool known = engine->IsKnownStream("/f", c.name, static_cast<int64_t>(c.content.size()), &type, &source);
      EXPECT_EQ(known, modern ? c.known_with_modern : c.known_by_default) << c.what << " modern=" << modern;
      // Without a source nothing is read, so only the classic table applies.
      EXPECT_EQ(engine->IsKnownStream("/f", c.name, static_cast<int64_t>(c.content.size()), nullptr),
                c.known_by_default)
          << c.what;
    }
  }
  EXPECT_FALSE(ScanOptions().ModernKnownStreams) << "off by default";
}

// A program whose DOS header holds a resource-fork header (read big-endian, "MZ\0\0" is a data
// offset of 0x4D5A0000, then no data and a 32-byte map), its stream made sparse to that size.
TEST(ModernKnownStreams, ProgramWithAForkHeaderIsNotKnown) {
  std::string pe(1024, '\0');
  pe.replace(0, 2, "MZ");
  // With a data length of 0 the map may start where the data does, so the header's offsets agree
  // with each other and end at 0x4D5A0000 + 32.
  PutBigEndian(pe, 4, 0x4D5A0000, 4);
  PutBigEndian(pe, 8, 0, 4);
  PutBigEndian(pe, 12, 32, 4);
  // Offset 60 of a DOS header holds the position of the PE signature, written at 0x80 on the next
  // line.
  pe[60] = static_cast<char>(0x80);
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  AnalysisFakeSource source;
  source.files["/f"].streams = {{"AFP_Resource", pe}};
  // The size passed matches the header's claim although the stream holds 1024 bytes, so agreement
  // on size alone must not be enough. The second call passes the real length.
  EXPECT_FALSE(IsModernKnownStream(source, "/f", "AFP_Resource", 0x4D5A0000LL + 32, nullptr));
  EXPECT_FALSE(IsModernKnownStream(source, "/f", "AFP_Resource", static_cast<int64_t>(pe.size()), nullptr));
}

TEST(ModernKnownStreams, TypesTheThreatRulesCondemn) {
  ContentType exe{"Executable (EXE)", "exe;", kCategoryExecutable, 101, 2};
  ContentType zip{"Archive File (ZIP)", "zip;jar", kCategoryArchive, 301, 4};
  ContentType rtf{"Document (RTF)", "rtf;", kCategoryDocument, 604, 16};
  ContentType unknown{"Unknown", "", kCategoryUnrecognised, 1111, 0};
  EXPECT_TRUE(TypeRatedAboveNormal(exe, ""));
  EXPECT_TRUE(TypeRatedAboveNormal(zip, ""));
  // For a document type the extension decides: RTF content under "identifier" is rated above
  // normal, under "rtf" it is not. Content of unknown type stays normal even under "identifier".
  EXPECT_TRUE(TypeRatedAboveNormal(rtf, "identifier")) << "a type the name contradicts";
  EXPECT_FALSE(TypeRatedAboveNormal(rtf, "rtf"));
  EXPECT_FALSE(TypeRatedAboveNormal(unknown, "identifier"));
}

TEST(ModernKnownStreams, TypeTexts) {
  AnalysisFakeSource source;
  source.files["/f"].streams = {{"Zone.Identifier", kTypical}, {"AFP_Resource", ResourceFork()}};
  std::string type;
  ASSERT_TRUE(IsModernKnownStream(source, "/f", "Zone.Identifier", static_cast<int64_t>(kTypical.size()), &type));
  EXPECT_EQ(type, "Text File");
  // The same string is passed again and still holds "Text File", so the check below also proves
  // that the call overwrites it.
  ASSERT_TRUE(IsModernKnownStream(source, "/f", "AFP_Resource", static_cast<int64_t>(ResourceFork().size()), &type));
  EXPECT_EQ(type, "N/A");
}

}  // namespace
}  // namespace tessivar::test
