// Decoding of single NTFS file records from small byte fixtures: what a valid record yields, and
// that every kind of damage is told apart from an unused record without reading out of bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"

namespace tessivar {
namespace {

using namespace ntfs;

constexpr size_t kSize = 1024;
constexpr size_t kUsaOffset = 48;
constexpr size_t kAttrsOffset = 56;

// The first attribute of a record the builder made.
MutableBytes FirstAttribute(std::vector<unsigned char>& b) { return MutableBytes(b).subspan(kAttrsOffset); }

// Builds a 1024-byte record attribute by attribute, then protects it with fixups as a disk holds it.
class RecordBuilder {
 public:
  explicit RecordBuilder(uint16_t flags = kRecordInUse) : bytes_(kSize, 0) {
    Write<RecordHeader::Magic>(bytes_, kRecordMagicFile);
    Write<RecordHeader::UpdateSequenceOffset>(bytes_, kUsaOffset);
    Write<RecordHeader::UpdateSequenceCount>(bytes_, 3);
    Write<RecordHeader::SequenceNumber>(bytes_, 7);
    Write<RecordHeader::FirstAttributeOffset>(bytes_, kAttrsOffset);
    Write<RecordHeader::Flags>(bytes_, flags);
    Write<RecordHeader::BytesAllocated>(bytes_, kSize);
    at_ = kAttrsOffset;
  }
  RecordBuilder& Resident(uint32_t type, const std::u16string& name, const std::vector<unsigned char>& value) {
    size_t name_offset = ResidentAttribute::kHeaderSize, value_offset = (name_offset + name.size() * 2 + 7) / 8 * 8;
    size_t length = (value_offset + value.size() + 7) / 8 * 8;
    MutableBytes attr = Header(type, length, false, name, name_offset);
    Write<ResidentAttribute::ValueLength>(attr, static_cast<uint32_t>(value.size()));
    Write<ResidentAttribute::ValueOffset>(attr, static_cast<uint16_t>(value_offset));
    std::copy(value.begin(), value.end(), attr.begin() + long(value_offset));
    at_ += length;
    return *this;
  }
  RecordBuilder& NonResident(uint32_t type, const std::u16string& name, uint64_t lowest_vcn, int64_t data_size) {
    size_t name_offset = NonResidentAttribute::kHeaderSize, length = (name_offset + name.size() * 2 + 7) / 8 * 8 + 8;
    MutableBytes attr = Header(type, length, true, name, name_offset);
    Write<NonResidentAttribute::LowestVcn>(attr, lowest_vcn);
    Write<NonResidentAttribute::DataSize>(attr, static_cast<uint64_t>(data_size));
    at_ += length;
    return *this;
  }
  RecordBuilder& FileName(uint64_t parent, const std::u16string& name, uint8_t name_space) {
    std::vector<unsigned char> v(FileNameAttribute::kNameOffset + name.size() * 2, 0);
    Write<FileNameAttribute::ParentReference>(v, parent);
    Write<FileNameAttribute::NameLength>(v, static_cast<uint8_t>(name.size()));
    Write<FileNameAttribute::NameSpace>(v, name_space);
    for (size_t i = 0; i < name.size(); ++i) WriteAt<uint16_t>(v, FileNameAttribute::kNameOffset + 2 * i, name[i]);
    return Resident(kAttrFileName, u"", v);
  }
  // Closes the attribute list, sets the bytes in use and applies the update sequence.
  std::vector<unsigned char> Build(const std::function<void(std::vector<unsigned char>&)>& damage = nullptr) {
    WriteAt<uint32_t>(bytes_, at_, kAttrEnd);
    Write<RecordHeader::BytesInUse>(bytes_, static_cast<uint32_t>(at_ + 8));
    std::vector<unsigned char> b = bytes_;
    if (damage) damage(b);
    WriteAt<uint16_t>(b, kUsaOffset, 0x0042);  // the update sequence number
    for (size_t i = 1; i <= 2; ++i) {
      size_t tail = i * kFixupStride - 2;
      WriteAt(b, kUsaOffset + 2 * i, ReadAt<uint16_t>(b, tail));
      WriteAt<uint16_t>(b, tail, 0x0042);
    }
    return b;
  }

 private:
  MutableBytes Header(uint32_t type, size_t length, bool non_resident, const std::u16string& name, size_t name_offset) {
    MutableBytes attr = MutableBytes(bytes_).subspan(at_, length);
    Write<AttributeHeader::Type>(attr, type);
    Write<AttributeHeader::Length>(attr, static_cast<uint32_t>(length));
    Write<AttributeHeader::NonResident>(attr, non_resident);
    Write<AttributeHeader::NameLength>(attr, static_cast<uint8_t>(name.size()));
    Write<AttributeHeader::NameOffset>(attr, static_cast<uint16_t>(name_offset));
    for (size_t i = 0; i < name.size(); ++i) WriteAt<uint16_t>(attr, name_offset + 2 * i, name[i]);
    return attr;
  }
  std::vector<unsigned char> bytes_;
  size_t at_;
};

std::vector<unsigned char> StandardInformationValue(uint64_t created) {
  std::vector<unsigned char> v(72, 0);
  Write<StandardInformation::CreationTime>(v, created);
  return v;
}

MftRecordStatus Parse(std::vector<unsigned char> record, MftRecordModel* out = nullptr) {
  MftRecordModel model;
  MftRecordStatus status = ParseMftRecord(record.data(), record.size(), model);
  if (out) *out = model;
  return status;
}

TEST(MftRecord, DecodesWhatAScanNeeds) {
  const uint64_t parent = MakeMftReference(40, 3);
  auto record = RecordBuilder(kRecordInUse | kRecordIsDirectory)
                    .Resident(kAttrStandardInformation, u"", StandardInformationValue(0x01D0000000000000ULL))
                    .FileName(parent, u"LONGFI~1", kNameSpaceDos)
                    .FileName(parent, u"Long folder", kNameSpaceWin32)
                    .Resident(kAttrData, u"", {'m', 'a', 'i', 'n'})
                    .Resident(kAttrData, u"Zone.Identifier", std::vector<unsigned char>(26, 'z'))
                    .NonResident(kAttrData, u"big", 0, 70000)
                    .NonResident(kAttrData, u"big", 16, 0)  // a later extent of the same stream
                    .Build();
  MftRecordModel m;
  ASSERT_EQ(Parse(record, &m), MftRecordStatus::kValid);
  EXPECT_TRUE(m.is_directory);
  EXPECT_EQ(m.sequence, 7);
  EXPECT_EQ(m.base_reference, 0u);
  EXPECT_TRUE(m.has_creation_time);
  EXPECT_EQ(m.creation_time, 0x01D0000000000000ULL);
  EXPECT_TRUE(m.has_name);
  EXPECT_EQ(m.name, u"Long folder") << "the DOS alias is passed over";
  EXPECT_EQ(m.parent_reference, parent);
  ASSERT_EQ(m.streams.size(), 2u) << "the unnamed stream and later extents are not streams to list";
  EXPECT_EQ(m.streams[0].name, u"Zone.Identifier");
  EXPECT_EQ(m.streams[0].size, 26);
  EXPECT_EQ(m.streams[1].name, u"big");
  EXPECT_EQ(m.streams[1].size, 70000);
  EXPECT_FALSE(m.has_attribute_list);
}

TEST(MftRecord, NameChoice) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, uint8_t>> names;
    std::u16string expected;
  } cases[] = {
      {"win32 and DOS in one", {{u"SHORT.TXT", kNameSpaceWin32AndDos}}, u"SHORT.TXT"},
      {"POSIX", {{u"posix", kNameSpacePosix}}, u"posix"},
      {"first of two hard links", {{u"one", kNameSpaceWin32}, {u"two", kNameSpaceWin32}}, u"one"},
      {"DOS alias alone", {{u"ALIAS~1", kNameSpaceDos}}, u"ALIAS~1"},
      {"DOS alias first", {{u"ALIAS~1", kNameSpaceDos}, {u"The Long Name", kNameSpaceWin32}}, u"The Long Name"},
  };
  for (const auto& c : cases) {
    RecordBuilder builder;
    for (const auto& [name, space] : c.names) builder.FileName(MakeMftReference(5, 5), name, space);
    MftRecordModel m;
    ASSERT_EQ(Parse(builder.Build(), &m), MftRecordStatus::kValid) << c.what;
    EXPECT_EQ(m.name, c.expected) << c.what;
  }
}

TEST(MftRecord, ExtensionRecordsAndLinks) {
  auto extension = RecordBuilder().Resident(kAttrData, u"moved", {'x'}).Build([](auto& b) {
    Write<RecordHeader::BaseRecordReference>(b, MakeMftReference(70, 2));
  });
  MftRecordModel m;
  ASSERT_EQ(Parse(extension, &m), MftRecordStatus::kValid);
  EXPECT_EQ(m.base_reference, MakeMftReference(70, 2));
  ASSERT_EQ(m.streams.size(), 1u);

  auto junction = RecordBuilder(kRecordInUse | kRecordIsDirectory)
                      .Resident(kAttrAttributeList, u"", std::vector<unsigned char>(32, 0))
                      .Resident(kAttrReparsePoint, u"", {0x03, 0x00, 0x00, 0xA0, 0, 0, 0, 0})
                      .Build();
  ASSERT_EQ(Parse(junction, &m), MftRecordStatus::kValid);
  EXPECT_TRUE(m.has_attribute_list);
  EXPECT_EQ(m.reparse_tag, kReparseTagMountPoint);
  EXPECT_TRUE(m.IsLinkFolder());
}

TEST(MftRecord, UnusedIsNotDamaged) {
  EXPECT_EQ(Parse(std::vector<unsigned char>(kSize, 0)), MftRecordStatus::kUnused);
  EXPECT_EQ(Parse(RecordBuilder(0).Build()), MftRecordStatus::kUnused) << "a freed record";
  EXPECT_EQ(Parse(std::vector<unsigned char>(kSize, 0xEE)), MftRecordStatus::kUnused) << "not a file record";
}

TEST(MftRecord, DamageIsReportedNeverReadPast) {
  auto named = [](RecordBuilder b) { return b.Resident(kAttrData, u"s", {'d'}); };
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::function<void(std::vector<unsigned char>&)> after_fixups = nullptr;
  } cases[] = {
      {"BAAD magic", [](auto& b) { Write<RecordHeader::Magic>(b, kRecordMagicBad); }},
      {"update sequence count wrong", [](auto& b) { Write<RecordHeader::UpdateSequenceCount>(b, 5); }},
      {"update sequence array past the first sector", [](auto& b) { Write<RecordHeader::UpdateSequenceOffset>(b, 508); }},
      {"odd update sequence offset", [](auto& b) { Write<RecordHeader::UpdateSequenceOffset>(b, 49); }},
      {"attributes before the fixup array", [](auto& b) { Write<RecordHeader::FirstAttributeOffset>(b, 24); }},
      {"attributes past the bytes in use", [](auto& b) { Write<RecordHeader::FirstAttributeOffset>(b, 1000); }},
      {"attribute length zero", [](auto& b) { Write<AttributeHeader::Length>(FirstAttribute(b), 0); }},
      {"attribute longer than the record", [](auto& b) { Write<AttributeHeader::Length>(FirstAttribute(b), 0xFFFFFFF0); }},
      {"name past the attribute", [](auto& b) { Write<AttributeHeader::NameOffset>(FirstAttribute(b), 0xFFF0); }},
      {"resident value past the attribute",
       [](auto& b) { Write<ResidentAttribute::ValueLength>(FirstAttribute(b), 0x7FFFFFFF); }},
      {"no end marker", [](auto& b) { Write<RecordHeader::BytesInUse>(b, kAttrsOffset + 40); }},
      {"torn write", nullptr, [](auto& b) { WriteAt<uint16_t>(b, 1022, 0x0043); }},
  };
  for (const auto& c : cases) {
    auto record = named(RecordBuilder()).Build(c.damage);
    if (c.after_fixups) c.after_fixups(record);
    EXPECT_EQ(Parse(record), MftRecordStatus::kCorrupt) << c.what;
  }
}

TEST(MftRecord, OddValuesStayInBounds) {
  MftRecordModel m;
  auto negative = RecordBuilder().NonResident(kAttrData, u"neg", 0, -5).Build();
  ASSERT_EQ(Parse(negative, &m), MftRecordStatus::kValid);
  ASSERT_EQ(m.streams.size(), 1u);
  EXPECT_EQ(m.streams[0].size, -1) << "an impossible size is unknown, not huge";

  auto short_name = RecordBuilder().Resident(kAttrFileName, u"", std::vector<unsigned char>(40, 0)).Build();
  ASSERT_EQ(Parse(short_name, &m), MftRecordStatus::kValid);
  EXPECT_FALSE(m.has_name) << "a file name value too short to hold its header";

  auto long_name = RecordBuilder().FileName(5, std::u16string(255, u'n'), kNameSpaceWin32).Build();
  ASSERT_EQ(Parse(long_name, &m), MftRecordStatus::kValid);
  EXPECT_EQ(m.name.size(), 255u);
}

TEST(MftRecord, FixupsRestoreTheProtectedBytes) {
  auto record = RecordBuilder().Build([](auto& b) {
    WriteAt<uint16_t>(b, 510, 0xBEEF);
    WriteAt<uint16_t>(b, 1022, 0xCAFE);
  });
  ASSERT_TRUE(ApplyMftFixups(record.data(), record.size()));
  EXPECT_EQ(ReadAt<uint16_t>(record, 510), 0xBEEF);
  EXPECT_EQ(ReadAt<uint16_t>(record, 1022), 0xCAFE);
  EXPECT_FALSE(ApplyMftFixups(record.data(), 1000)) << "not a whole number of sectors";
}

TEST(NtfsLayout, ReadsNothingPastTheBytesGiven) {
  std::vector<unsigned char> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  EXPECT_EQ(Read<AttributeHeader::Type>(b), 0x04030201u) << "little-endian";
  EXPECT_EQ(Read<AttributeHeader::NameLength>(Bytes(b).first(4)), 0u) << "one byte past the end reads as zero";
  EXPECT_EQ(Read<AttributeHeader::Length>(b), 0u) << "a field only partly held reads as zero";
  EXPECT_EQ(ReadAt<uint16_t>(b, SIZE_MAX - 1), 0u) << "an offset that would wrap";
  EXPECT_EQ(ReadUtf16(b, 2, 2), u"\u0403\u0605");
  EXPECT_EQ(ReadUtf16(b, 2, 3), u"") << "a name only partly held is not read";
  EXPECT_EQ(ReadUtf16(b, 7, 0), u"");

  EXPECT_FALSE(Write<AttributeHeader::Length>(b, 0xFFFFFFFF));
  EXPECT_EQ(b, (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06})) << "nothing written";
  EXPECT_TRUE(WriteAt<uint16_t>(b, 4, 0xBEEF));
  EXPECT_EQ(ReadAt<uint16_t>(b, 4), 0xBEEF);
}

TEST(MftRecord, NamesCollateAsNtfsDoes) {
  std::vector<char16_t> upcase(128);
  for (size_t i = 0; i < upcase.size(); ++i) upcase[i] = static_cast<char16_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  EXPECT_LT(CollateNtfsNames(u"Alpha", u"beta", upcase), 0);
  EXPECT_LT(CollateNtfsNames(u"beta", u"Gamma", upcase), 0);
  EXPECT_LT(CollateNtfsNames(u"ab", u"abc", upcase), 0);
  EXPECT_LT(CollateNtfsNames(u"ABC", u"abc", upcase), 0) << "equal ignoring case: the code units decide";
  EXPECT_EQ(CollateNtfsNames(u"same", u"same", upcase), 0);
  EXPECT_GT(CollateNtfsNames(u"\u00e9", u"z", upcase), 0) << "beyond the table a unit stands for itself";
}

// Mapping pairs as the record-by-record reading of a damaged volume decodes them.
TEST(MftRecord, RunListsDecodeOrAreRefused) {
  struct Case {
    const char* what;
    std::vector<unsigned char> pairs;
    bool ok;
    std::vector<std::pair<int64_t, uint64_t>> runs;  // (lcn, length) from VCN 10
  };
  const Case cases[] = {
      {"one run", {0x21, 0x08, 0x00, 0x01, 0x00}, true, {{0x100, 8}}},
      {"a sparse run between two", {0x11, 0x04, 0x20, 0x01, 0x02, 0x11, 0x03, 0xF0, 0x00}, true,
       {{0x20, 4}, {-1, 2}, {0x10, 3}}},
      {"no terminator", {0x11, 0x04, 0x20}, false, {{0x20, 4}}},
      {"a pair cut short", {0x21, 0x08, 0x00}, false, {}},
      {"a zero length", {0x11, 0x00, 0x20, 0x00}, false, {}},
      {"a cluster before the first", {0x11, 0x04, 0x01, 0x11, 0x04, 0xF0, 0x00}, false, {{0x01, 4}}},
      {"empty", {0x00}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MftRun> runs;
    EXPECT_EQ(DecodeRunList(c.pairs.data(), c.pairs.size(), 10, runs), c.ok);
    std::vector<std::pair<int64_t, uint64_t>> got;
    uint64_t vcn = 10;
    for (const auto& r : runs) {
      EXPECT_EQ(r.vcn, vcn);
      vcn += r.length;
      got.push_back({r.lcn, r.length});
    }
    EXPECT_EQ(got, c.runs);
  }
}

TEST(MftRecord, AttributeListEntriesNameTheirRecords) {
  std::vector<unsigned char> list(64, 0);
  auto entry = [&list](size_t at, uint16_t length, uint64_t reference) {
    list[at] = 0x80;
    list[at + 4] = static_cast<unsigned char>(length);
    for (int i = 0; i < 8; ++i) list[at + 16 + size_t(i)] = static_cast<unsigned char>(reference >> (8 * i));
  };
  entry(0, 32, MakeMftReference(70, 3));
  entry(32, 32, MakeMftReference(71, 1));
  bool whole = false;
  EXPECT_EQ(AttributeListReferences(list.data(), list.size(), &whole),
            (std::vector<uint64_t>{MakeMftReference(70, 3), MakeMftReference(71, 1)}));
  EXPECT_TRUE(whole);
  list[36] = 200;  // the second entry claims more than there is
  EXPECT_EQ(AttributeListReferences(list.data(), list.size(), &whole).size(), 1u);
  EXPECT_FALSE(whole);
}

}  // namespace
}  // namespace tessivar
