// The change journal's decoder on journals built from the documented record layouts: every
// version, padding, damage that is told and read past, a sparse start, and the reason names.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ntfs/mft_record.h"
#include "ntfs/usn_journal.h"
#include "support/usn_journal_builder.h"

namespace tessivar {
namespace {

using test::JournalBuilder;
using test::JournalEntry;

class MemoryJournal : public UsnJournalBytes {
 public:
  MemoryJournal(std::string bytes, uint64_t data_start = 0) : bytes_(std::move(bytes)), start_(data_start) {}
  uint64_t Size() override { return bytes_.size(); }
  uint64_t DataStart() override { return start_; }
  bool ReadAt(uint64_t offset, unsigned char* out, size_t count, std::string* error) override {
    if (offset < start_) *error = "read inside the sparse start";
    if (offset + count > unreadable_from) *error = "Input/output error";
    if (offset < start_ || offset + count > bytes_.size() || offset + count > unreadable_from) return false;
    std::memcpy(out, bytes_.data() + offset, count);
    return true;
  }
  std::string bytes_;
  uint64_t start_;
  uint64_t unreadable_from = UINT64_MAX;
};

std::vector<UsnRecord> ReadAll(UsnJournalBytes& bytes, UsnJournalRead* read = nullptr) {
  std::vector<UsnRecord> records;
  UsnJournalRead r = ReadUsnJournal(bytes, [&records](const UsnRecord& record) { records.push_back(record); });
  if (read) *read = r;
  return records;
}

const uint64_t kFile = MakeMftReference(64, 3), kParent = MakeMftReference(5, 5);
constexpr uint64_t kTime = 133000000001234567ULL;  // 2022-06-18T04:26:40.1234567Z

TEST(UsnJournal, ReadsEachVersionAsWritten) {
  JournalBuilder b;
  b.Add({2, kFile, kParent, kTime, kUsnNamedDataExtend | 0x80000000u, 0x20, u"a.txt", {}});
  b.Add({3, kFile, kParent, kTime + 1, kUsnStreamChange, 0x22, u"b\u00e9.txt", {}});
  b.Add({4, kFile, kParent, 0, kUsnNamedDataOverwrite, 0, u"", {{4096, 8192}, {65536, 512}}});
  MemoryJournal journal(b.bytes());
  UsnJournalRead read;
  auto records = ReadAll(journal, &read);
  EXPECT_TRUE(read.complete());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].major, 2);
  EXPECT_EQ(records[0].usn, 0);
  EXPECT_EQ(*records[0].name, u"a.txt");
  EXPECT_EQ(*records[0].timestamp, kTime);
  EXPECT_EQ(*records[0].attributes, 0x20u);
  EXPECT_EQ(records[0].file_reference, kFile);
  EXPECT_EQ(records[0].parent_reference, kParent);
  EXPECT_EQ(UsnReasonNames(records[0].reason), (std::vector<std::string>{"NAMED_DATA_EXTEND", "CLOSE"}));
  EXPECT_EQ(records[1].major, 3);
  EXPECT_EQ(records[1].usn, int64_t(records[0].length));
  EXPECT_EQ(*records[1].name, u"b\u00e9.txt");
  EXPECT_EQ(records[1].file_reference, kFile) << "the low half of the 128-bit id";
  EXPECT_EQ(records[1].file_id_high, 0u);
  EXPECT_EQ(records[2].major, 4);
  EXPECT_FALSE(records[2].name) << "a range record has no name";
  EXPECT_FALSE(records[2].timestamp) << "nor a time";
  ASSERT_EQ(records[2].extents.size(), 2u);
  EXPECT_EQ(records[2].extents[1].offset, 65536);
  EXPECT_EQ(records[2].extents[1].length, 512);
  EXPECT_EQ(NtfsTimeText(kTime), "2022-06-18T04:26:40.1234567Z");
  EXPECT_EQ(NtfsTimeText(116444736000000000ULL), "1970-01-01T00:00:00.0000000Z");
}

TEST(UsnJournal, SkipsTheSparseStartAndPagePadding) {
  JournalBuilder b(1 << 20);
  JournalEntry e{2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, std::u16string(200, u'x'), {}};
  std::vector<uint64_t> usns;
  for (int i = 0; i < 20; ++i) usns.push_back(b.Add(e));  // 464-byte records: pages end in padding
  std::string bytes = std::string(1 << 20, '\0') + b.bytes();
  MemoryJournal journal(bytes, 1 << 20);
  UsnJournalRead read;
  auto records = ReadAll(journal, &read);
  EXPECT_TRUE(read.complete()) << read.errors[0].error;
  EXPECT_EQ(read.skipped, 1u << 20);
  ASSERT_EQ(records.size(), usns.size());
  for (size_t i = 0; i < usns.size(); ++i) EXPECT_EQ(uint64_t(records[i].usn), usns[i]);
  EXPECT_EQ(usns[8], (1u << 20) + 4096) << "the ninth record starts the next page";
}

// Damage of each kind is one error item, and the records after it are still read.
TEST(UsnJournal, TellsDamageAndReadsOn) {
  JournalEntry good{2, kFile, kParent, kTime, kUsnStreamChange, 0x20, u"after", {}};
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;  // applied to a record of 72 bytes
    const char* told;
  };
  const Case cases[] = {
      {"length not in 8-byte steps", [](std::string& r) { test::Put32(r, 0, 71); }, "8-byte steps"},
      {"unknown version", [](std::string& r) { test::Put16(r, 4, 9); }, "version 9.0"},
      {"name past the record", [](std::string& r) { test::Put16(r, 56, 200); }, "name runs past"},
      {"name inside the fields", [](std::string& r) { test::Put16(r, 58, 10); }, "inside the record's fields"},
      {"odd name length", [](std::string& r) { test::Put16(r, 56, 9); }, "odd"},
      {"too short for its version", [](std::string& r) { test::Put32(r, 0, 40), test::Put16(r, 4, 3); }, "too short"},
  };
  for (const auto& c : cases) {
    JournalBuilder b;
    std::string bad = test::EncodeJournalEntry({2, kFile, kParent, kTime, 1, 0x20, u"bad.t", {}}, 0);
    ASSERT_EQ(bad.size(), 72u);
    c.damage(bad);
    b.Append(bad);
    b.Add(good);
    MemoryJournal journal(b.bytes());
    UsnJournalRead read;
    auto records = ReadAll(journal, &read);
    ASSERT_EQ(read.errors.size(), 1u) << c.what;
    EXPECT_EQ(read.errors[0].position, 0u) << c.what;
    EXPECT_NE(read.errors[0].error.find(c.told), std::string::npos) << c.what << ": " << read.errors[0].error;
    ASSERT_FALSE(records.empty()) << c.what;
    EXPECT_EQ(*records.back().name, u"after") << c.what;
  }
}

TEST(UsnJournal, ARecordCutByItsPageIsDamageAndTheNextPageIsRead) {
  JournalBuilder b;
  b.Add({2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, u"first", {}});
  uint64_t cut = b.AddCut({2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, u"cut-by-the-page", {}});
  b.Add({2, kFile, kParent, kTime, kUsnNamedDataTruncation, 0x20, u"next-page", {}});
  MemoryJournal journal(b.bytes());
  UsnJournalRead read;
  auto records = ReadAll(journal, &read);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0].position, cut);
  EXPECT_NE(read.errors[0].error.find("runs past the end of its page"), std::string::npos) << read.errors[0].error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(*records[1].name, u"next-page");
  EXPECT_EQ(records[1].usn, 4096);
}

TEST(UsnJournal, AJournalCutShortEndsInOneErrorItem) {
  JournalBuilder b;
  b.Add({2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, u"whole", {}});
  b.Add({2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, u"cut off", {}});
  MemoryJournal journal(b.bytes().substr(0, b.bytes().size() - 10));
  UsnJournalRead read;
  auto records = ReadAll(journal, &read);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0].position, records[0].length);
}

TEST(UsnJournal, ReadsThatFailOneAfterAnotherAreOneErrorItem) {
  JournalBuilder b;
  JournalEntry e{2, kFile, kParent, kTime, kUsnNamedDataExtend, 0x20, std::u16string(200, u'x'), {}};
  while (b.bytes().size() < (3u << 20)) b.Add(e);
  MemoryJournal journal(b.bytes());
  journal.unreadable_from = (1u << 20) + 1;  // the second read and all after it fail
  UsnJournalRead read;
  auto records = ReadAll(journal, &read);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0].position, 1u << 20);
  EXPECT_NE(read.errors[0].error.find("to " + std::to_string(b.bytes().size() - 1) + " could not be read: Input/output"),
            std::string::npos)
      << read.errors[0].error;
  EXPECT_EQ(records.size(), 8u * 256) << "the first MiB's records";
}

TEST(UsnJournal, NamesUnnamedReasonBits) {
  EXPECT_EQ(UsnReasonNames(0x00000008 | 0x00000200), (std::vector<std::string>{"0x00000008", "FILE_DELETE"}));
  EXPECT_TRUE(UsnReasonNames(0).empty());
}

}  // namespace
}  // namespace tessivar
