#pragma once
// Helpers for the tests of NTFS images read directly: scans of an image and of an ntfs-3g mount
// of the same image through the same engine and rating, rows made comparable, raw record edits.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "analysis/threat_rating.h"
#include "platform/mounts.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/mft_record.h"
#include "scan/mft_scan.h"
#include "scan/scan_engine.h"
#include "support/test_support.h"

namespace tessivar::test {

// Every cell of a row, with the base path and the stream path made relative to the volume.
struct ComparableRow {
  std::vector<std::string> cells;
  std::string base_path;
  int64_t size = 0;
  bool operator<(const ComparableRow& o) const { return cells[kColStreamPath] < o.cells[kColStreamPath]; }
  bool operator==(const ComparableRow&) const = default;
  friend void PrintTo(const ComparableRow& r, std::ostream* os) {
    for (const auto& c : r.cells) *os << "[" << c << "]";
    *os << " base=" << r.base_path << " size=" << r.size;
  }
};

struct ScanOutcome {
  std::vector<ComparableRow> rows;  // sorted by stream path
  int folders = 0;
  int files = 0;
  std::set<std::set<std::string>> batches;  // stream paths handed to each analyzer call
  ImageScanResult image;                   // image scans only
  std::vector<ScanError> errors;           // the error items
};

// "/mnt/x/docs:s" -> "/docs:s", "/mnt/x/:s" -> "/:s", "/mnt/x/" -> "/".
inline std::string BelowMount(const std::string& path, const std::string& mount_point) {
  if (path.rfind(mount_point, 0) != 0) return "<outside " + mount_point + ">" + path;
  std::string rest = path.substr(mount_point.size());
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  return rest;
}

inline ScanOutcome Collect(ScanEngine& engine, const std::string& mount_point,
                           const std::vector<std::vector<RowId>>& calls) {
  ScanOutcome out;
  for (const auto& row : engine.list().Snapshot()) {
    ComparableRow r;
    auto cells = CellsOf(row);
    r.cells.assign(cells.begin(), cells.end());
    r.base_path = row.BasePath();
    r.size = row.size.value_or(-1);
    if (!mount_point.empty()) {
      r.cells[kColStreamPath] = BelowMount(r.cells[kColStreamPath], mount_point);
      r.base_path = BelowMount(r.base_path, mount_point);
    }
    out.rows.push_back(std::move(r));
  }
  std::sort(out.rows.begin(), out.rows.end());
  for (const auto& call : calls) {
    std::set<std::string> batch;
    for (RowId id : call) {
      auto row = engine.list().Find(id);
      std::string path = row ? row->StreamPath() : std::string();
      batch.insert(mount_point.empty() ? path : BelowMount(path, mount_point));
    }
    out.batches.insert(batch);
  }
  out.folders = engine.counters().folders.load();
  out.files = engine.counters().files.load();
  out.errors = engine.Errors();
  return out;
}

// The rows of each analyzer call; a walk calls it from many threads.
struct AnalyzerCalls {
  std::mutex mutex;
  std::vector<std::vector<RowId>> calls;
};

inline std::shared_ptr<ScanEngine> MakeEngine(const ScanOptions& options, AnalyzerCalls& calls,
                                              std::shared_ptr<SourceRegistry> sources = nullptr) {
  if (!sources) sources = std::make_shared<SourceRegistry>(std::vector<MountEntry>{});
  auto engine = ScanEngine::Create(std::make_shared<ResultList>(), std::move(sources));
  engine->SetOptions(options);
  engine->SetAnalyzer([&calls](ScanEngine& e, StreamSource& source, const std::vector<RowId>& rows) {
    {
      std::lock_guard guard(calls.mutex);
      calls.calls.push_back(rows);
    }
    PerformStreamAnalysis(e, source, rows);
  });
  return engine;
}

// A walk of `inside` ("/" or "/docs") on the ntfs-3g mount at `mount_point`.
inline ScanOutcome ScanMount(const std::string& mount_point, const std::string& inside, const ScanOptions& options) {
  AnalyzerCalls calls;
  auto engine = MakeEngine(options, calls, std::make_shared<SourceRegistry>());
  engine->MarkStart();
  bool walked = engine->WalkLocation(inside == "/" ? mount_point : mount_point + inside);
  engine->WaitForWorkers();
  EXPECT_TRUE(walked) << mount_point << inside;
  return Collect(*engine, mount_point, calls.calls);
}

inline ScanOutcome ScanImage(NtfsImageSource& source, const std::string& inside, const ScanOptions& options) {
  AnalyzerCalls calls;
  auto engine = MakeEngine(options, calls);
  engine->MarkStart();
  ImageScanResult result = ScanNtfsImage(*engine, source, inside);
  ScanOutcome out = Collect(*engine, "", calls.calls);
  out.image = result;
  return out;
}

inline std::unique_ptr<NtfsImageSource> OpenImage(const std::string& image) {
  std::string error;
  auto source = OpenNtfsImage(image, &error);
  EXPECT_TRUE(source) << error;
  return source;
}

// Byte offset of the $MFT in an image from its boot sector (the $MFT of a young volume is one run).
// A row's stream name, from its path as printed.
inline std::string StreamNameOf(const ComparableRow& row) {
  return row.cells[kColStreamPath].substr(row.base_path.size() + 1);
}

// Reads the stream a row names through a source that never scanned the image, as `cat --image`.
inline std::string ReadListed(const std::string& image, const ComparableRow& row) {
  auto source = OpenImage(image);
  if (!source) return "<no source>";
  OpError error;
  auto reader = source->OpenStream(row.base_path, StreamNameOf(row), &error);
  if (!reader) return "<" + error.message + ">";
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = reader->Read(buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  return n < 0 ? "<read failed>" : out;
}

// The stream names the scan listed on `base`.
inline std::set<std::string> RowsOf(const ScanOutcome& scan, const std::string& base) {
  std::set<std::string> names;
  for (const auto& r : scan.rows)
    if (r.base_path == base) names.insert(StreamNameOf(r));
  return names;
}

inline uint64_t MftOffset(const std::string& image) {
  std::ifstream f(image, std::ios::binary);
  unsigned char boot[512] = {};
  f.read(reinterpret_cast<char*>(boot), sizeof boot);
  uint64_t sector = boot[11] | boot[12] << 8;
  uint64_t cluster = sector * boot[13];
  uint64_t lcn = 0;
  for (int i = 7; i >= 0; --i) lcn = lcn << 8 | boot[48 + i];
  return lcn * cluster;
}

inline std::string ReadBytes(const std::string& path, uint64_t offset, size_t count) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

inline void WriteBytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Edits one file record of the image in its unprotected form (fixups undone), then protects it
// again, so that the edit itself never looks like a torn write.
// Puts back the update sequence of a record whose fixups were applied, as the volume stores it.
inline void ResealMftRecord(unsigned char* bytes, size_t size) {
  size_t usa = bytes[4] | bytes[5] << 8;
  for (size_t i = 1; i * 512 <= size; ++i) {
    bytes[usa + 2 * i] = bytes[i * 512 - 2];
    bytes[usa + 2 * i + 1] = bytes[i * 512 - 1];
    bytes[i * 512 - 2] = bytes[usa];
    bytes[i * 512 - 1] = bytes[usa + 1];
  }
}

template <typename Edit>
void EditMftRecord(const std::string& image, uint64_t record, Edit edit) {
  constexpr size_t kRecordSize = 1024;
  uint64_t at = MftOffset(image) + record * kRecordSize;
  std::string raw = ReadBytes(image, at, kRecordSize);
  ASSERT_EQ(raw.size(), kRecordSize);
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  uint32_t number = bytes[44] | bytes[45] << 8 | bytes[46] << 16 | uint32_t(bytes[47]) << 24;
  ASSERT_EQ(number, record) << "the $MFT is not one run from its first cluster";
  ASSERT_TRUE(ApplyMftFixups(bytes, kRecordSize));
  edit(bytes);
  ResealMftRecord(bytes, kRecordSize);
  WriteBytes(image, at, raw);
}

// The value of the first attribute of `type` in an unprotected record; null when there is none.
inline unsigned char* FirstAttributeValue(unsigned char* record, uint32_t type) {
  size_t at = record[20] | record[21] << 8;
  while (at + 24 <= 1024) {
    uint32_t t = record[at] | record[at + 1] << 8 | record[at + 2] << 16 | uint32_t(record[at + 3]) << 24;
    uint32_t length = record[at + 4] | record[at + 5] << 8 | record[at + 6] << 16 | uint32_t(record[at + 7]) << 24;
    if (t == 0xFFFFFFFF || length == 0) return nullptr;
    if (t == type) return record + at + (record[at + 20] | record[at + 21] << 8);
    at += length;
  }
  return nullptr;
}

inline uint64_t RecordOf(NtfsImageSource& source, const std::string& path) {
  std::string error;
  auto facts = source.ResolvePath(path, &error);
  EXPECT_TRUE(facts) << error;
  return facts ? MftRecordNumber(facts->reference) : 0;
}

}  // namespace tessivar::test
