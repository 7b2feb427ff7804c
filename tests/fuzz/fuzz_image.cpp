// A whole NTFS volume: the input is laid over the $MFT of a small seed volume (made by
// make_seed_volume.sh), the image scan reads it whole, then every listed stream is opened and
// read. The input is a sequence of records, each a one-byte record number and up to one record
// of bytes; records 0-3 go to $MFTMirr as well, so that the mirror check at mount still passes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "analysis/threat_rating.h"
#include "ntfs/ntfs_image.h"
#include "scan/mft_scan.h"

using namespace tessivar;

namespace {

// A stream may claim any size (sparse runs cost nothing to declare): each read stops here.
constexpr size_t kReadLimit = 1 << 20;

struct SeedVolume {
  std::string bytes;
  uint64_t mft_offset = 0;
  uint64_t mirror_offset = 0;
  uint32_t record_size = 0;
  uint64_t records = 0;  // records the seed's $MFT holds, all in one run
};

SeedVolume g_seed;
int g_fd = -1;
std::string g_path;

uint64_t Le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_image: %s\n", what);
  std::abort();
}

void LoadSeed(const char* path) {
  std::ifstream in(path, std::ios::binary);
  g_seed.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string& b = g_seed.bytes;
  if (b.size() < 4096 || b.compare(3, 4, "NTFS") != 0) Fail("seed volume missing or not NTFS");
  uint64_t cluster = Le(b, 0x0B, 2) * Le(b, 0x0D, 1);
  int8_t per_record = static_cast<int8_t>(Le(b, 0x40, 1));
  g_seed.record_size = per_record < 0 ? 1u << -per_record : static_cast<uint32_t>(per_record * cluster);
  g_seed.mft_offset = Le(b, 0x30, 8) * cluster;
  g_seed.mirror_offset = Le(b, 0x38, 8) * cluster;
  // The seed's $MFT lies in one run (a fresh, small volume): count its records up to the first
  // that is neither a record nor empty space of the $MFT.
  uint64_t at = g_seed.mft_offset;
  while (at + g_seed.record_size <= b.size() && g_seed.records < 256) {
    bool file = b.compare(at, 4, "FILE") == 0;
    bool zero = b.find_first_not_of('\0', at) >= at + g_seed.record_size;
    if (!file && !zero) break;
    ++g_seed.records;
    at += g_seed.record_size;
  }
  if (g_seed.records < 24) Fail("seed volume's $MFT not found");
}

void WriteAt(const void* bytes, size_t count, uint64_t offset) {
  if (pwrite(g_fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) Fail("can't write the volume");
}

void ScanAndRead() {
  std::string error;
  // Shared, as a scan holds it, so that the rows of deleted files can keep it open.
  std::shared_ptr<NtfsImageSource> source = OpenNtfsImage(g_path, &error);
  if (!source) return;
  auto engine = ScanEngine::Create(std::make_shared<ResultList>(),
                                   std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  ScanOptions options;
  options.DeletedFiles = true;  // the records not in use are read too, their clusters checked against $Bitmap
  engine->SetOptions(options);
  engine->SetAnalyzer(PerformStreamAnalysis);
  ScanNtfsImage(*engine, *source, "/");

  std::vector<char> buffer(64 * 1024);
  for (const auto& row : engine->list().Snapshot()) {
    const std::string& base = row.BasePath();
    const std::string& name = row.name;
    row.source->StreamSize(base, name);
    auto reader = row.source->OpenStream(base, name);
    if (!reader) continue;
    size_t total = 0;
    while (total < kReadLimit) {
      ssize_t got = reader->Read(buffer.data(), buffer.size());
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadSeed(TESSIVAR_FUZZ_SEED_VOLUME);
  g_fd = memfd_create("tessivar-fuzz-volume", MFD_CLOEXEC);
  if (g_fd < 0) Fail("memfd_create failed");
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  WriteAt(g_seed.bytes.data(), g_seed.bytes.size(), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only the records the input lays over are written, and put back from the seed afterwards.
  std::vector<uint64_t> touched;
  const uint32_t rs = g_seed.record_size;
  for (size_t at = 0; at < size;) {
    uint64_t number = data[at++] % g_seed.records;
    size_t take = std::min<size_t>(rs, size - at);
    WriteAt(data + at, take, g_seed.mft_offset + number * rs);
    touched.push_back(g_seed.mft_offset + number * rs);
    if (number < 4) {
      WriteAt(data + at, take, g_seed.mirror_offset + number * rs);
      touched.push_back(g_seed.mirror_offset + number * rs);
    }
    at += take;
  }
  ScanAndRead();
  for (uint64_t offset : touched) WriteAt(g_seed.bytes.data() + offset, rs, offset);
  return 0;
}
