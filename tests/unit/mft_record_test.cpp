// Decoding of single NTFS file records from small byte fixtures: what a valid record yields, and
// that every kind of damage is told apart from an unused record without reading out of bounds.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scan/mft_record.h"

namespace tessivar {
namespace {

constexpr size_t kSize = 1024;
constexpr size_t kUsaOffset = 48;
constexpr size_t kAttrsOffset = 56;

void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(std::vector<unsigned char>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Builds a 1024-byte record attribute by attribute, then protects it with fixups as a disk holds it.
class RecordBuilder {
 public:
  explicit RecordBuilder(uint16_t flags = 1) : bytes_(kSize, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    Put16(bytes_, 4, kUsaOffset);
    Put16(bytes_, 6, 3);
    Put16(bytes_, 16, 7);  // sequence number
    Put16(bytes_, 20, kAttrsOffset);
    Put16(bytes_, 22, flags);
    Put32(bytes_, 28, kSize);
    at_ = kAttrsOffset;
  }
  RecordBuilder& Resident(uint32_t type, const std::u16string& name, const std::vector<unsigned char>& value) {
    size_t name_offset = 24, value_offset = (name_offset + name.size() * 2 + 7) / 8 * 8;
    size_t length = (value_offset + value.size() + 7) / 8 * 8;
    Header(type, length, false, name, name_offset);
    Put32(bytes_, at_ + 16, static_cast<uint32_t>(value.size()));
    Put16(bytes_, at_ + 20, static_cast<uint16_t>(value_offset));
    std::copy(value.begin(), value.end(), bytes_.begin() + long(at_ + value_offset));
    at_ += length;
    return *this;
  }
  RecordBuilder& NonResident(uint32_t type, const std::u16string& name, uint64_t lowest_vcn, int64_t data_size) {
    size_t name_offset = 64, length = (name_offset + name.size() * 2 + 7) / 8 * 8 + 8;
    Header(type, length, true, name, name_offset);
    Put64(bytes_, at_ + 16, lowest_vcn);
    Put64(bytes_, at_ + 48, static_cast<uint64_t>(data_size));
    at_ += length;
    return *this;
  }
  RecordBuilder& FileName(uint64_t parent, const std::u16string& name, uint8_t name_space) {
    std::vector<unsigned char> v(66 + name.size() * 2, 0);
    for (int i = 0; i < 8; ++i) v[size_t(i)] = static_cast<unsigned char>(parent >> (8 * i));
    v[64] = static_cast<unsigned char>(name.size());
    v[65] = name_space;
    for (size_t i = 0; i < name.size(); ++i) {
      v[66 + 2 * i] = static_cast<unsigned char>(name[i]);
      v[67 + 2 * i] = static_cast<unsigned char>(name[i] >> 8);
    }
    return Resident(0x30, u"", v);
  }
  // Closes the attribute list, sets the bytes in use and applies the update sequence.
  std::vector<unsigned char> Build(const std::function<void(std::vector<unsigned char>&)>& damage = nullptr) {
    Put32(bytes_, at_, 0xFFFFFFFF);
    Put32(bytes_, 24, static_cast<uint32_t>(at_ + 8));
    std::vector<unsigned char> b = bytes_;
    if (damage) damage(b);
    Put16(b, kUsaOffset, 0x0042);  // the update sequence number
    for (size_t i = 1; i <= 2; ++i) {
      b[kUsaOffset + 2 * i] = b[i * 512 - 2];
      b[kUsaOffset + 2 * i + 1] = b[i * 512 - 1];
      Put16(b, i * 512 - 2, 0x0042);
    }
    return b;
  }

 private:
  void Header(uint32_t type, size_t length, bool non_resident, const std::u16string& name, size_t name_offset) {
    Put32(bytes_, at_, type);
    Put32(bytes_, at_ + 4, static_cast<uint32_t>(length));
    bytes_[at_ + 8] = non_resident;
    bytes_[at_ + 9] = static_cast<unsigned char>(name.size());
    Put16(bytes_, at_ + 10, static_cast<uint16_t>(name_offset));
    for (size_t i = 0; i < name.size(); ++i) Put16(bytes_, at_ + name_offset + 2 * i, name[i]);
  }
  std::vector<unsigned char> bytes_;
  size_t at_;
};

std::vector<unsigned char> StandardInformation(uint64_t created) {
  std::vector<unsigned char> v(72, 0);
  for (int i = 0; i < 8; ++i) v[size_t(i)] = static_cast<unsigned char>(created >> (8 * i));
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
  auto record = RecordBuilder(0x3)  // in use, a folder
                    .Resident(0x10, u"", StandardInformation(0x01D0000000000000ULL))
                    .FileName(parent, u"LONGFI~1", 2)
                    .FileName(parent, u"Long folder", 1)
                    .Resident(0x80, u"", {'m', 'a', 'i', 'n'})
                    .Resident(0x80, u"Zone.Identifier", std::vector<unsigned char>(26, 'z'))
                    .NonResident(0x80, u"big", 0, 70000)
                    .NonResident(0x80, u"big", 16, 0)  // a later extent of the same stream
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
      {"win32 and DOS in one", {{u"SHORT.TXT", 3}}, u"SHORT.TXT"},
      {"POSIX", {{u"posix", 0}}, u"posix"},
      {"first of two hard links", {{u"one", 1}, {u"two", 1}}, u"one"},
      {"DOS alias alone", {{u"ALIAS~1", 2}}, u"ALIAS~1"},
      {"DOS alias first", {{u"ALIAS~1", 2}, {u"The Long Name", 1}}, u"The Long Name"},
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
  auto extension = RecordBuilder().Resident(0x80, u"moved", {'x'}).Build([](auto& b) { Put64(b, 32, MakeMftReference(70, 2)); });
  MftRecordModel m;
  ASSERT_EQ(Parse(extension, &m), MftRecordStatus::kValid);
  EXPECT_EQ(m.base_reference, MakeMftReference(70, 2));
  ASSERT_EQ(m.streams.size(), 1u);

  auto junction = RecordBuilder(0x3).Resident(0x20, u"", std::vector<unsigned char>(32, 0))
                      .Resident(0xC0, u"", {0x03, 0x00, 0x00, 0xA0, 0, 0, 0, 0})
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
  auto named = [](RecordBuilder b) { return b.Resident(0x80, u"s", {'d'}); };
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::function<void(std::vector<unsigned char>&)> after_fixups = nullptr;
  } cases[] = {
      {"BAAD magic", [](auto& b) { std::memcpy(b.data(), "BAAD", 4); }},
      {"update sequence count wrong", [](auto& b) { Put16(b, 6, 5); }},
      {"update sequence array past the first sector", [](auto& b) { Put16(b, 4, 508); }},
      {"odd update sequence offset", [](auto& b) { Put16(b, 4, 49); }},
      {"attributes before the fixup array", [](auto& b) { Put16(b, 20, 24); }},
      {"attributes past the bytes in use", [](auto& b) { Put16(b, 20, 1000); }},
      {"attribute length zero", [](auto& b) { Put32(b, kAttrsOffset + 4, 0); }},
      {"attribute longer than the record", [](auto& b) { Put32(b, kAttrsOffset + 4, 0xFFFFFFF0); }},
      {"name past the attribute", [](auto& b) { Put16(b, kAttrsOffset + 10, 0xFFF0); }},
      {"resident value past the attribute", [](auto& b) { Put32(b, kAttrsOffset + 16, 0x7FFFFFFF); }},
      {"no end marker", [](auto& b) { Put32(b, 24, kAttrsOffset + 40); }},
      {"torn write", nullptr, [](auto& b) { Put16(b, 1022, 0x0043); }},
  };
  for (const auto& c : cases) {
    auto record = named(RecordBuilder()).Build(c.damage);
    if (c.after_fixups) c.after_fixups(record);
    EXPECT_EQ(Parse(record), MftRecordStatus::kCorrupt) << c.what;
  }
}

TEST(MftRecord, OddValuesStayInBounds) {
  MftRecordModel m;
  auto negative = RecordBuilder().NonResident(0x80, u"neg", 0, -5).Build();
  ASSERT_EQ(Parse(negative, &m), MftRecordStatus::kValid);
  ASSERT_EQ(m.streams.size(), 1u);
  EXPECT_EQ(m.streams[0].size, -1) << "an impossible size is unknown, not huge";

  auto short_name = RecordBuilder().Resident(0x30, u"", std::vector<unsigned char>(40, 0)).Build();
  ASSERT_EQ(Parse(short_name, &m), MftRecordStatus::kValid);
  EXPECT_FALSE(m.has_name) << "a file name value too short to hold its header";

  auto long_name = RecordBuilder().FileName(5, std::u16string(255, u'n'), 1).Build();
  ASSERT_EQ(Parse(long_name, &m), MftRecordStatus::kValid);
  EXPECT_EQ(m.name.size(), 255u);
}

TEST(MftRecord, FixupsRestoreTheProtectedBytes) {
  auto record = RecordBuilder().Build([](auto& b) {
    Put16(b, 510, 0xBEEF);
    Put16(b, 1022, 0xCAFE);
  });
  ASSERT_TRUE(ApplyMftFixups(record.data(), record.size()));
  EXPECT_EQ(record[510] | record[511] << 8, 0xBEEF);
  EXPECT_EQ(record[1022] | record[1023] << 8, 0xCAFE);
  EXPECT_FALSE(ApplyMftFixups(record.data(), 1000)) << "not a whole number of sectors";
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

}  // namespace
}  // namespace tessivar
