// The snapshot pane's data: dump lines, size and level texts, which buttons apply, and the
// version strings of PE images built here byte by byte.

#include <gtest/gtest.h>

#include "actions/snapshot_data.h"
#include "analysis/pe_version.h"
#include "stream_actions_fakes.h"

namespace tessivar::test {
namespace {

// Checks the texts and button rules of the snapshot pane, then the reading of version strings from
// PE images. The images are built in layers: the Put and padding helpers write raw fields, Block
// nests them into a version resource, and PeImage wraps that in headers and a resource section.
// ReadPeVersionString is tested on such images directly. The last fixture stores them as streams
// and goes through SnapshotVersionDetails and GetFileVersionString, which add the pane's fallbacks
// and length limit.
std::string Blanks(size_t n) { return std::string(n, ' '); }

TEST(HexDump, FiveBytesOfText) {
  // The hex column is 16 * 3 = 48 characters wide and two blanks follow it. Five bytes use 15,
  // which leaves 33 + 2 = 35 blanks before the semicolon.
  EXPECT_EQ(HexDumpLines("Hello"),
            std::vector<std::string>{" 00000000h:  48 65 6C 6C 6F " + Blanks(35) + "; Hello"});
}

TEST(HexDump, TwentyBytesMakeAFullLineAndAShortOneInTheSameColumns) {
  std::string bytes = "0123456789ABCDEFwxyz";
  auto lines = HexDumpLines(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " 00000000h:  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   ; 0123456789ABCDEF");
  EXPECT_EQ(lines[1], " 00000010h:  77 78 79 7A " + Blanks(38) + "; wxyz");
  EXPECT_EQ(lines[0].find(';'), lines[1].find(';'));
}

TEST(HexDump, TwoHundredBytesShowOnlyTheFirst96) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i));
  auto lines = HexDumpLines(bytes);
  // 96 bytes are six lines of 16, so the last offset is 50h and bytes 96 to 199 leave no trace.
  ASSERT_EQ(lines.size(), 6u);
  const char* offsets[] = {"00000000h", "00000010h", "00000020h", "00000030h", "00000040h", "00000050h"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].substr(1, 9), offsets[i]);
  EXPECT_EQ(lines[5], " 00000050h:  50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F   ; PQRSTUVWXYZ[\\]^_");
}

TEST(HexDump, OnlyPrintableAsciiShowsAsItself) {
  // The length is given because the text starts with a NUL. The bytes sit on both sides of the
  // printable range: 1F and 7F become dots, 20 and 7E show as themselves.
  std::string bytes("\x00\x0A\x1F\x20\x7E\x7F\x80\xFF", 8);
  EXPECT_EQ(HexDumpLines(bytes)[0], " 00000000h:  00 0A 1F 20 7E 7F 80 FF " + Blanks(26) + "; ... ~...");
}

TEST(HexDump, EntriesOfThePane) {
  MemoryStreamSource source;
  auto twenty = source.Add("/f", "s", std::string(20, 'q'));
  auto entries = SnapshotDumpEntries(&twenty, 20, twenty.StreamPath());
  // One empty entry plus two dump lines for 20 bytes.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "") << "an empty entry comes first";
  EXPECT_EQ(entries[2].substr(0, 11), " 00000010h:");

  EXPECT_TRUE(SnapshotDumpEntries(&twenty, 0, twenty.StreamPath()).empty()) << "size 0: not even the empty entry";
  // A path that names only the file gives no entries at all. When a stream is named but can't be
  // found, the list still holds its leading empty entry.
  EXPECT_TRUE(SnapshotDumpEntries(&twenty, 20, "/f").empty());
  StreamAddress gone{&source, "/f", "gone"};
  EXPECT_EQ(SnapshotDumpEntries(&gone, 20, gone.StreamPath()), std::vector<std::string>{""});
  EXPECT_EQ(SnapshotDumpEntries(nullptr, 20, "/f:unknown"), std::vector<std::string>{""});
}

TEST(SnapshotTexts, SizeAndLevel) {
  // Only the unit is changed, and the digit grouping stays as it came in.
  EXPECT_EQ(SnapshotSizeText("1,234 B"), "1,234 Byte");
  EXPECT_EQ(SnapshotSizeText("512 B"), "512 Byte");
  EXPECT_EQ(SnapshotSizeText("0 B"), "0 Byte");
  EXPECT_EQ(SnapshotSizeText("  7 B  "), "7 Byte");
  EXPECT_EQ(SnapshotSizeText(""), "Byte");
  // The two characters in front, a sort letter and a dash, are dropped. A text too short to hold
  // them gives an empty result.
  EXPECT_EQ(SnapshotLevelText("A-Dangerous"), "Dangerous");
  EXPECT_EQ(SnapshotLevelText("B-Suspicious"), "Suspicious");
  EXPECT_EQ(SnapshotLevelText("C-Need analysis"), "Need analysis");
  EXPECT_EQ(SnapshotLevelText("Z-Normal"), "Normal");
  EXPECT_EQ(SnapshotLevelText("Z"), "");
}

TEST(SnapshotButtons, RunAndVersionDetailsByContentType) {
  // The whole type text must match apart from letter case, so one trailing blank is enough to hide
  // both. The two answers are independent: a DLL has version details but no Run button, and COM
  // and MSI have it the other way round.
  struct Case {
    const char* type;
    bool run, version;
  } cases[] = {
      {"Executable (EXE)", true, true},   {"executable (exe)", true, true}, {"Executable (DLL)", false, true},
      {"Executable (COM)", true, false},  {"EXECUTABLE (MSI)", true, false}, {"Executable (CLASS)", false, false},
      {"Document (PDF)", false, false},   {"Executable (EXE) ", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowsRunButton(c.type), c.run) << c.type;
    EXPECT_EQ(ShowsVersionDetails(c.type), c.version) << c.type;
  }
}

// ---- PE images with a version resource ----

void Put16(std::string& s, size_t at, uint16_t v) {
  // Grows the buffer when the field lies past its end, so fields can be written in any order. The
  // low byte goes first, as PE files require: 0x04B0 is stored as B0 04.
  if (s.size() < at + 2) s.resize(at + 2);
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  // Low half first, so 0xFEEF04BD ends up as BD 04 EF FE.
  Put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
std::string Utf16(const std::string& ascii) {
  std::string out;
  // Adding a zero byte to each character is correct UTF-16LE for ASCII only. The two zero bytes at
  // the end are the terminator, which the version format expects after keys and text values.
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}
// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
void Pad4(std::string& s) { s.resize((s.size() + 3) & ~size_t{3}, '\0'); }

// wLength, wValueLength, wType, key, padding, value, padding, children.
std::string Block(const std::string& key, const std::string& value, uint16_t type, uint16_t value_length,
                  const std::vector<std::string>& children = {}) {
  // Room for the three 16-bit header fields, filled in at the end because the total length is
  // known only once the children are in. Padding is counted from the block's own start, and it
  // stays aligned inside a parent because every child begins on a multiple of four.
  std::string b(6, '\0');
  b += Utf16(key);
  Pad4(b);
  b += value;
  for (const auto& child : children) {
    Pad4(b);
    b += child;
  }
  // The length includes all children but no padding after the last one. The field has 16 bits, so
  // a block must stay below 65536 bytes.
  Put16(b, 0, static_cast<uint16_t>(b.size()));
  Put16(b, 2, value_length);
  Put16(b, 4, type);
  return b;
}
std::string Text(const std::string& name, const std::string& value) {
  // For text the value length counts UTF-16 units with the terminator, so "Wide" gives 5. Binary
  // values count bytes instead, which is why Block leaves the number to its caller.
  return Block(name, Utf16(value), 1, static_cast<uint16_t>(value.size() + 1));
}

// The table key is kept apart from the language and code page so that a test can make them
// disagree. By default they match: 0x0409 and 0x04B0 against "040904b0".
struct Version {
  std::vector<std::pair<std::string, std::string>> strings;
  uint16_t language = 0x0409, code_page = 0x04B0;
  std::string table_key = "040904b0";
  bool translation = true;
};

std::string VersionResource(const Version& v) {
  std::string fixed(52, '\0');
  Put32(fixed, 0, 0xFEEF04BD);
  std::vector<std::string> strings;
  for (const auto& [name, value] : v.strings) strings.push_back(Text(name, value));
  std::string table = Block(v.table_key, "", 1, 0, strings);
  std::vector<std::string> children = {Block("StringFileInfo", "", 1, 0, {table})};
  if (v.translation) {
    std::string pair;
    // Language first, then code page. The reader builds the table key from this pair in the same
    // order.
    Put16(pair, 0, v.language);
    Put16(pair, 2, v.code_page);
    children.push_back(Block("VarFileInfo", "", 1, 0, {Block("Translation", pair, 0, 4)}));
  }
  return Block("VS_VERSION_INFO", fixed, 0, 52, children);
}

// A one-section image whose .rsrc holds type 16, name 1, language 0x409 -> the resource.
std::string PeImage(const std::string& resource, bool pe32_plus = false, uint16_t characteristics = 0x0102) {
  const uint32_t rsrc_rva = 0x1000, rsrc_file = 0x200;
  // Three directories of 16 + 8 bytes each and one 16-byte data entry: 3 * 24 + 16 = 88 = 0x58.
  // The resource follows directly and is aligned to four bytes there.
  std::string rsrc(0x58, '\0');
  Put16(rsrc, 0x0E, 1);                        // root: one id entry
  Put32(rsrc, 0x10, 16);                       //   RT_VERSION
  // The top bit says that the offset leads to another directory. The language entry further down
  // leaves it clear because it points to the data entry.
  Put32(rsrc, 0x14, 0x80000000u | 0x18);       //   -> directory
  Put16(rsrc, 0x18 + 0x0E, 1);                 // names: one id entry
  Put32(rsrc, 0x28, 1);                        //   VS_VERSION_INFO
  Put32(rsrc, 0x2C, 0x80000000u | 0x30);       //   -> directory
  Put16(rsrc, 0x30 + 0x0E, 1);                 // languages: one id entry
  Put32(rsrc, 0x40, 0x0409);
  Put32(rsrc, 0x44, 0x48);                     //   -> data entry
  // Unlike the directory offsets, which count from the start of the section, this is an address in
  // the loaded image. The reader must map it back through the section header: 0x1058 - 0x1000 +
  // 0x200 = file offset 0x258.
  Put32(rsrc, 0x48, rsrc_rva + 0x58);          // data: RVA, size
  Put32(rsrc, 0x4C, static_cast<uint32_t>(resource.size()));
  rsrc += resource;

  std::string image(rsrc_file, '\0');
  image[0] = 'M', image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x44, optional = coff + 20;
  // The fixed part is 96 bytes, or 112 for PE32+, followed by 16 data directories of 8 bytes: 96 +
  // 128 = 224 and 112 + 128 = 240.
  const uint16_t optional_size = pe32_plus ? 240 : 224;
  Put16(image, coff, pe32_plus ? 0x8664 : 0x14C);
  Put16(image, coff + 2, 1);
  Put16(image, coff + 16, optional_size);
  Put16(image, coff + 18, characteristics);
  Put16(image, optional, pe32_plus ? 0x20B : 0x10B);
  const size_t directories = optional + (pe32_plus ? 112 : 96);
  Put32(image, optional + (pe32_plus ? 108 : 92), 16);
  // The resource directory is number 2 in the table, so it starts at 2 * 8 = 16, with its size
  // four bytes further on.
  Put32(image, directories + 16, rsrc_rva);
  Put32(image, directories + 20, static_cast<uint32_t>(rsrc.size()));
  const size_t section = optional + optional_size;
  image.replace(section, 5, ".rsrc");
  Put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
  Put32(image, section + 12, rsrc_rva);
  Put32(image, section + 16, static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF}));
  Put32(image, section + 20, rsrc_file);
  image.resize(rsrc_file);
  image += rsrc;
  // Pads the file to a multiple of 512, so that it really contains the rounded raw size stated in
  // the section header.
  image.resize((image.size() + 0x1FF) & ~size_t{0x1FF}, '\0');
  return image;
}

TEST(PeVersion, ReadsStringsOfTheFirstTranslation) {
  std::string image = PeImage(VersionResource({{{"CompanyName", "Evil Corp"}, {"OriginalFilename", "payload.exe"}}}));
  EXPECT_EQ(ReadPeVersionString(image, "OriginalFilename"), "payload.exe");
  EXPECT_EQ(ReadPeVersionString(image, "companyname"), "Evil Corp") << "keys compare without letter case";
  EXPECT_EQ(ReadPeVersionString(image, "InternalName"), std::nullopt);
  EXPECT_EQ(ReadPeVersionString(PeImage(VersionResource({{{"CompanyName", "Wide"}}}), true), "CompanyName"), "Wide")
      << "PE32+";
}

TEST(PeVersion, TheTranslationChoosesTheTable) {
  // The key has a capital E and is still found, so table keys compare without letter case.
  Version german{{{"CompanyName", "Firma"}}, 0x0407, 0x04E4, "040704E4"};
  EXPECT_EQ(ReadPeVersionString(PeImage(VersionResource(german)), "CompanyName"), "Firma");
  // The translation asks for 040904b0 but the only table is 040704e4. There is no fallback to
  // whichever table exists, and none when the translation is missing either.
  Version mismatch{{{"CompanyName", "Firma"}}, 0x0409, 0x04B0, "040704e4"};
  EXPECT_EQ(ReadPeVersionString(PeImage(VersionResource(mismatch)), "CompanyName"), std::nullopt);
  Version untranslated{{{"CompanyName", "Firma"}}};
  untranslated.translation = false;
  EXPECT_EQ(ReadPeVersionString(PeImage(VersionResource(untranslated)), "CompanyName"), std::nullopt);
}

TEST(PeVersion, NothingFromWhatIsNotAnImageWithAVersion) {
  EXPECT_EQ(ReadPeVersionString("", "CompanyName"), std::nullopt);
  EXPECT_EQ(ReadPeVersionString("MZ", "CompanyName"), std::nullopt);
  EXPECT_EQ(ReadPeVersionString(std::string(4096, 'M'), "CompanyName"), std::nullopt);
}

TEST(PeVersion, SurvivesEveryTruncationAndEveryCorruptedByte) {
  std::string image = PeImage(VersionResource({{{"CompanyName", "Evil Corp"}, {"OriginalFilename", "payload.exe"}}}));
  for (size_t cut = 0; cut < image.size(); ++cut) {
    // A cut may leave the string readable, for example when only end padding is lost. So either no
    // value or the full one is accepted, but never a shortened or garbled one.
    auto value = ReadPeVersionString(std::string_view(image).substr(0, cut), "CompanyName");
    if (value) {
      EXPECT_EQ(*value, "Evil Corp") << cut;
    }
  }
  for (size_t at = 0; at < image.size(); ++at) {
    // These values turn lengths, counts and offsets into zero or into very large numbers. The
    // result isn't checked, since a changed byte inside the text rightly changes the value.
    for (unsigned char poison : {0x00, 0x7F, 0xFF}) {
      std::string bad = image;
      bad[at] = static_cast<char>(poison);
      ReadPeVersionString(bad, "OriginalFilename");  // must stay inside the buffer whatever it says
    }
  }
}

class VersionDetailsTest : public ::testing::Test {
 protected:
  // The addresses returned by Add refer to this source, so it has to live as long as they are
  // used.
  MemoryStreamSource source;
  VersionDetails Of(const Version& v, const std::string& type = "Executable (EXE)") {
    auto address = source.Add("/f", "s", PeImage(VersionResource(v)));
    return SnapshotVersionDetails(&address, type);
  }
};

TEST_F(VersionDetailsTest, TheNAndARules) {
  // OriginalFilename wins over InternalName, which is used only when the first is missing. If just
  // one of name and company is found, the other stays empty. "N/A" appears in both when neither is
  // found, as with FileVersion alone, or when the stream isn't read at all.
  auto full = Of({{{"OriginalFilename", "payload.exe"}, {"InternalName", "inner"}, {"CompanyName", "Evil Corp"}}});
  EXPECT_EQ(full.original_name, "payload.exe");
  EXPECT_EQ(full.company, "Evil Corp");

  auto internal = Of({{{"InternalName", "inner.dll"}, {"CompanyName", "Evil Corp"}}}, "Executable (DLL)");
  EXPECT_EQ(internal.original_name, "inner.dll");

  auto company_only = Of({{{"CompanyName", "Evil Corp"}}});
  EXPECT_EQ(company_only.original_name, "");
  EXPECT_EQ(company_only.company, "Evil Corp");

  auto name_only = Of({{{"OriginalFilename", "x.exe"}}});
  EXPECT_EQ(name_only.original_name, "x.exe");
  EXPECT_EQ(name_only.company, "");

  auto none = Of({{{"FileVersion", "1.0"}}});
  EXPECT_EQ(none.original_name, "N/A");
  EXPECT_EQ(none.company, "N/A");

  auto com = Of({{{"CompanyName", "Evil Corp"}}}, "Executable (COM)");
  EXPECT_EQ(com.original_name, "N/A") << "only EXE and DLL streams are read";
  EXPECT_EQ(com.company, "N/A");

  auto text = SnapshotVersionDetails(nullptr, "Executable (EXE)");
  EXPECT_EQ(text.company, "N/A");
}

TEST_F(VersionDetailsTest, LongValuesAreCutTo255Bytes) {
  auto address = source.Add("/f", "long", PeImage(VersionResource({{{"CompanyName", std::string(600, 'c')}}})));
  std::string value;
  ASSERT_TRUE(GetFileVersionString(address, "CompanyName", value));
  EXPECT_EQ(value, std::string(255, 'c'));
  // The variable still holds the 255 characters from the call before, so the empty result proves
  // that a failed lookup clears it.
  EXPECT_FALSE(GetFileVersionString(address, "OriginalFilename", value));
  EXPECT_EQ(value, "");
}

}  // namespace
}  // namespace tessivar::test
