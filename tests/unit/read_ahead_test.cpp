// Reading compressed evidence ahead on worker threads must give exactly what the container's own
// handle gives, byte for byte and error for error: over an E01 (ewfacquire), a streamOptimized
// VMDK and a compressed QCOW2 (qemu-img) made here from a disk of text, random bytes and zeros.
// The E01's chunks are inflated by our own path, so libewf's own tools judge it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "evidence/containers.h"
#include "evidence/evidence.h"
#include "evidence/read_ahead.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
constexpr uint64_t kChunk = 32 * kKiB;          // ewfacquire's chunk
constexpr uint64_t kRandomChunk = 64 * kChunk;  // a chunk of random bytes (see MakeMedia), stored as it is

// 6 MiB in chunks of text, random bytes and zeros, so that the containers hold compressed,
// stored and empty chunks.
std::string MakeMedia() {
  std::mt19937 random(7);
  std::string media;
  for (uint64_t at = 0; at < 6 * kMiB; at += kChunk) {
    std::string chunk;
    switch (at / kChunk % 3) {
      case 0:
        while (chunk.size() < kChunk) chunk += "record " + std::to_string(at + chunk.size()) + " of the media\n";
        chunk.resize(kChunk);
        break;
      case 1:
        for (uint64_t i = 0; i < kChunk; ++i) chunk += char(random());
        break;
      default: chunk.assign(kChunk, '\0');
    }
    media += chunk;
  }
  return media;
}

// The container's own handle, without reading ahead.
std::shared_ptr<EvidenceRange> Open(const std::string& path, std::string* error) {
  if (path.ends_with(".E01")) return evidence::OpenEwf(path, error);
  if (path.ends_with(".vmdk")) return evidence::OpenVmdk(path, error);
  return evidence::OpenQcow(path, error);
}

class ReadAheadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"ewfacquire", "qemu-img"}) {
      if (RunCommand({tool, "-V"}) == -1 && RunCommand({tool, "--version"}) == -1) missing_ = tool;
    }
    if (!missing_.empty()) return;
    dir_ = new TempDir;
    media_ = MakeMedia();
    std::string raw = dir_->path() + "/media.raw";
    WriteFile(raw, media_);
    RunCommand({"ewfacquire", "-u", "-q", "-t", dir_->path() + "/media", "-c", "deflate:fast", raw});
    RunCommand({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vmdk", "-o", "subformat=streamOptimized", raw,
                dir_->path() + "/media.vmdk"});
    RunCommand({"qemu-img", "convert", "-q", "-f", "raw", "-c", "-O", "qcow2", raw, dir_->path() + "/media.qcow2"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (missing_.empty()) return;
    if (InCi()) FAIL() << missing_ << " missing";
    GTEST_SKIP() << missing_ << " missing";
  }

  static std::shared_ptr<EvidenceRange> Direct(const std::string& path) {
    std::string error;
    auto range = Open(path, &error);
    EXPECT_TRUE(range) << error;
    return range;
  }
  static std::string Read(EvidenceRange& range, uint64_t offset, uint64_t count, std::string* error = nullptr) {
    std::string bytes(count, '\0');
    if (!range.ReadAt(bytes.data(), count, offset, error)) return "(failed)";
    return bytes;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string missing_, media_;
};

// Every way of making a range that reads ahead: as OpenEvidence opens it, and with a small
// budget that makes workers wait for the reader and the reader outrun the workers (blocks of
// two E01 chunks, so a damaged chunk lies beside a sound one in a block).
struct Maker {
  const char* name;
  std::function<std::shared_ptr<EvidenceRange>(const std::string&)> make;
};
const Maker kMakers[] = {
    {"as opened",
     [](const std::string& path) {
       std::string error;
       auto range = OpenEvidence(path, false, &error);
       EXPECT_TRUE(range) << error;
       return range;
     }},
    {"small budget",
     [](const std::string& path) {
       auto open = [path](std::string* e) { return Open(path, e); };
       return evidence::WithReadAhead(open(nullptr), open, {.block_bytes = 64 * kKiB, .blocks_ahead = 3, .workers = 3});
     }},
};

// Every container made here, read ahead each way, with what the trace names it by.
std::vector<std::pair<std::string, std::shared_ptr<EvidenceRange>>> EveryReadAhead(const std::string& dir) {
  std::vector<std::pair<std::string, std::shared_ptr<EvidenceRange>>> all;
  for (const char* name : {"media.E01", "media.vmdk", "media.qcow2"})
    for (const Maker& maker : kMakers) all.push_back({std::string(name) + ", " + maker.name, maker.make(dir + "/" + name)});
  return all;
}

TEST_F(ReadAheadTest, ReadsGiveTheMediaWhateverThePlanAndOrder) {
  // Spans out of order, overlapping and unaligned, as a fragmented $MFT's runs are.
  const std::vector<ByteSpan> plan = {{3 * kMiB, 1536 * kKiB}, {0, 2 * kMiB + 100}, {5 * kMiB - 10, 20}, {kMiB, kMiB}};
  for (auto& [label, ahead] : EveryReadAhead(dir_->path())) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(ahead);
    ASSERT_EQ(ahead->Size(), media_.size());
    ahead->WillRead(plan);
    // The plan read in uneven pieces, with reads outside it and behind the reader between them.
    int reads = 0;
    for (const ByteSpan& s : plan) {
      for (uint64_t at = s.offset, piece = 0; at < s.offset + s.length; at += piece) {
        piece = std::min<uint64_t>(++reads % 2 ? 5000 : 70001, s.offset + s.length - at);
        ASSERT_EQ(Read(*ahead, at, piece), media_.substr(at, piece)) << "at " << at;
        ASSERT_EQ(Read(*ahead, 5 * kMiB + 7, 3000), media_.substr(5 * kMiB + 7, 3000));
        ASSERT_EQ(Read(*ahead, 1000, 1024), media_.substr(1000, 1024));
      }
    }
    // A new plan while two threads read the old one and the media's end.
    std::string first, second;
    std::thread other([&] { first = Read(*ahead, 3 * kMiB, 2 * kMiB); });
    ahead->WillRead({{4 * kMiB, 2 * kMiB}});
    second = Read(*ahead, 4 * kMiB, 2 * kMiB);
    other.join();
    EXPECT_TRUE(first == media_.substr(3 * kMiB, 2 * kMiB));
    EXPECT_TRUE(second == media_.substr(4 * kMiB, 2 * kMiB));
    std::string error;
    EXPECT_EQ(Read(*ahead, media_.size() - 10, 11, &error), "(failed)");
    EXPECT_FALSE(error.empty());
  }
}

// While a plan is read in order, as the $MFT is, hints of scattered reads soon beside it (outside
// it, inside it, unaligned, past the end) read as the media does, whether a worker got there
// first or not, and so do places whose hint was replaced before they were read.
TEST_F(ReadAheadTest, ScatteredReadsHintedSoonReadAsTheMediaDoes) {
  for (auto& [label, ahead] : EveryReadAhead(dir_->path())) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(ahead);
    ahead->WillRead({{0, 4 * kMiB}});
    int step = 0;
    for (uint64_t at = 0; at < 4 * kMiB; at += 64 * kKiB, ++step) {
      ASSERT_EQ(Read(*ahead, at, 64 * kKiB), media_.substr(at, 64 * kKiB)) << "at " << at;
      uint64_t soon = 4 * kMiB + 4096 + uint64_t(step) * 7919 * 3 % (2 * kMiB - 100000);
      ahead->WillReadSoon({{soon, 300}, {soon + 40000, 9000}, {at + 100, 100}, {media_.size() - 5, 100}});
      if (step % 3 == 0) continue;
      if (step % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ASSERT_EQ(Read(*ahead, soon, 300), media_.substr(soon, 300)) << "at " << soon;
      ASSERT_EQ(Read(*ahead, soon + 40000, 9000), media_.substr(soon + 40000, 9000)) << "at " << soon;
    }
  }
}

// The chunks libewf's own ewfverify, run apart, finds damaged in an E01: their numbers.
std::set<uint64_t> ChunksEwfverifyFindsDamaged(const std::string& e01) {
  std::string out;
  RunCommand({"ewfverify", "-q", e01}, &out);
  std::set<uint64_t> chunks;
  std::regex range(R"(at sector\(s\): (\d+) - (\d+))");
  for (std::sregex_iterator m(out.begin(), out.end(), range), end; m != end; ++m)
    for (uint64_t sector = std::stoull((*m)[1]); sector <= std::stoull((*m)[2]); sector += kChunk / 512)
      chunks.insert(sector * 512 / kChunk);
  return chunks;
}

// A chunk that fails its checksum or won't inflate fails for whoever reads it, through the
// read-ahead as directly, however far ahead the workers have gone, exactly where libewf's own
// tools find damage; every other chunk reads as ewfexport writes it. One damaged chunk is stored
// as it is, the one after it compressed.
TEST_F(ReadAheadTest, DamagedChunksFailWhereLibewfsToolsFindThem) {
  std::string damaged = dir_->path() + "/damaged.E01";
  std::filesystem::copy_file(dir_->path() + "/media.E01", damaged, std::filesystem::copy_options::overwrite_existing);
  std::string e01 = ReadFile(damaged);
  std::string probe = media_.substr(kRandomChunk + 1000, 64);
  size_t stored = e01.find(probe);
  ASSERT_NE(stored, std::string::npos) << "the random chunk is not stored as it is";
  ASSERT_EQ(e01.find(probe, stored + 1), std::string::npos);
  e01[stored] = char(e01[stored] ^ 0x55);
  // The next chunk, of zeros, is stored compressed just after the random one and its checksum.
  size_t next = stored - 1000 + kChunk + 4;
  ASSERT_EQ(e01.substr(next, 1), "\x78") << "the chunk after the random one is not a zlib stream";
  e01[next + 12] = char(e01[next + 12] ^ 0x55);
  WriteFile(damaged, e01);

  const std::set<uint64_t> bad = ChunksEwfverifyFindsDamaged(damaged);
  ASSERT_EQ(bad, (std::set<uint64_t>{kRandomChunk / kChunk, kRandomChunk / kChunk + 1}));
  std::string exported = dir_->path() + "/exported";
  ASSERT_EQ(RunCommand({"ewfexport", "-q", "-u", "-f", "raw", "-t", exported, damaged}), 0);
  const std::string as_exported = ReadFile(exported + ".raw");
  ASSERT_EQ(as_exported.size(), media_.size());

  auto direct = Direct(damaged);
  ASSERT_TRUE(direct);
  std::vector<std::pair<std::string, std::shared_ptr<EvidenceRange>>> readers = {{"directly", direct}};
  for (const Maker& maker : kMakers) readers.push_back({maker.name, maker.make(damaged)});
  for (auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(reader);
    reader->WillRead({{0, media_.size()}});
    // Hinted as read soon, the damaged chunks fail as well, and the one after them reads.
    reader->WillReadSoon({{kRandomChunk + 10, 100}, {kRandomChunk + kChunk + 10, 100}, {kRandomChunk + 2 * kChunk, 10}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a worker may get there first
    EXPECT_EQ(Read(*reader, kRandomChunk + 10, 100), "(failed)");
    EXPECT_EQ(Read(*reader, kRandomChunk + kChunk + 10, 100), "(failed)");
    EXPECT_EQ(Read(*reader, kRandomChunk + 2 * kChunk, 10), media_.substr(kRandomChunk + 2 * kChunk, 10));
    for (uint64_t at = 0; at < media_.size(); at += kChunk) {
      std::string why;
      std::string got = Read(*reader, at, kChunk, &why);
      if (bad.count(at / kChunk)) {
        EXPECT_EQ(got, "(failed)") << "at " << at;
        EXPECT_NE(why.find("damaged"), std::string::npos) << why;
      } else {
        EXPECT_TRUE(got == as_exported.substr(at, kChunk)) << "at " << at;
      }
    }
    // Only what the reader asked for and did not get is unread, however far the workers went.
    std::vector<std::pair<uint64_t, uint64_t>> unread;
    for (const UnreadRange& u : reader->UnreadRanges()) unread.push_back({u.start, u.end});
    EXPECT_EQ(unread, (std::vector<std::pair<uint64_t, uint64_t>>{{kRandomChunk, kRandomChunk + 2 * kChunk}}));
    // Read again, and across their edges: still an error, never the zeros the library hands back.
    for (uint64_t chunk : {kRandomChunk, kRandomChunk + kChunk}) {
      EXPECT_EQ(Read(*reader, chunk - 100, 200), "(failed)");
      EXPECT_EQ(Read(*reader, chunk + 5, 10), "(failed)");
    }
    EXPECT_EQ(Read(*reader, kRandomChunk + 2 * kChunk + 10, 50), media_.substr(kRandomChunk + 2 * kChunk + 10, 50));
  }
}

}  // namespace
}  // namespace tessivar::test
