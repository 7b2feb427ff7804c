// A copied $MFT as a collection carries it: the input is the whole copy, scanned as the CLI scans
// one (records in use and, with deleted files, those no longer in use), every row's stream read
// from its record, and every record's name and parent read as a journal's paths would be.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "analysis/threat_rating.h"
#include "ntfs/copied_mft.h"
#include "scan/mft_scan.h"

using namespace tessivar;

namespace {

class MemoryRange final : public EvidenceRange {
 public:
  explicit MemoryRange(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      if (error) *error = "past the end";
      return false;
    }
    std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string*) override { return false; }
  const std::string& Path() const override { return path_; }
  EvidenceFormat Format() const override { return EvidenceFormat::kRaw; }

 private:
  std::string bytes_;
  std::string path_ = "MFT";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<MemoryRange>(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  std::shared_ptr<NtfsImageSource> source = OpenCopiedMftRange(bytes, "MFT", &error);
  if (!source) return 0;
  auto list = std::make_shared<ResultList>();
  auto engine = ScanEngine::Create(list, std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  ScanOptions options;
  options.DeletedFiles = true;
  engine->SetOptions(options);
  engine->SetAnalyzer(PerformStreamAnalysis);
  ScanNtfsImage(*engine, *source, "/");
  char buffer[4096];
  for (const auto& row : list->Snapshot()) {
    OpError why;
    auto reader = row.source->OpenStream(row.BasePath(), row.name, &why);
    while (reader && reader->Read(buffer, sizeof buffer) > 0) {
    }
  }
  uint64_t count = std::min<uint64_t>(source->MftRecordCount(), 4096);
  for (uint64_t r = 0; r < count; ++r) ReadRecordName(*source, r);
  return 0;
}
