#include "scan/stream_readback.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "results/threat_level.h"

namespace tessivar {

namespace {

constexpr size_t kBlock = 64 << 10;  // small enough to say near where a stream fails

// Empty when the stream reads to its end; else what failed and where.
std::string ReadWhole(StreamSource& source, const ResultRow& row, std::vector<char>& buffer) {
  OpError opened;
  std::unique_ptr<StreamReader> reader = source.OpenStream(row.BasePath(), row.name, &opened);
  if (!reader) return "it can't be opened: " + (opened.message.empty() ? std::string(std::strerror(EIO)) : opened.message);
  uint64_t at = 0;
  for (;;) {
    errno = 0;
    ssize_t got = reader->Read(buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      int code = errno ? errno : EIO;
      return "its bytes from " + std::to_string(at) + " on can't be read: " + std::strerror(code);
    }
    at += uint64_t(got);
  }
}

// The file system's own files (listed only with --system-streams): $BadClus:$Bad is as long as the
// volume and $UsnJrnl:$J may be gigabytes, both mostly sparse; their heads are what is rated.
bool IsFileSystemFile(const std::string& base) {
  static const char* const kRoot[] = {"/$MFT",  "/$MFTMirr", "/$LogFile", "/$Volume", "/$AttrDef", "/$Bitmap",
                                      "/$Boot", "/$BadClus", "/$Secure",  "/$UpCase", "/$Extend"};
  for (const char* name : kRoot)
    if (base == name) return true;
  return base.rfind("/$Extend/", 0) == 0;
}

}  // namespace

ScanEngine::Analyzer ReadingStreamsWhole(ScanEngine::Analyzer analyzer) {
  return [analyzer = std::move(analyzer)](ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows) {
    analyzer(engine, source, rows);
    std::vector<char> buffer(kBlock);
    for (RowId id : rows) {
      if (engine.StopRequested()) return;
      std::optional<ResultRow> row = engine.list().Find(id);
      if (!row || (row->size && *row->size == 0) || IsFileSystemFile(row->BasePath())) continue;
      std::string why = ReadWhole(source, *row, buffer);
      if (why.empty()) continue;
      RowVerdict verdict = row->verdict;
      std::string note = "the stream can't be read whole: " + why;
      verdict.message = verdict.message.empty() ? note : verdict.message + " (" + note + ")";
      // Unrated rows (a scan without rating) keep no level; the scan's errors say it too.
      if (verdict.level && *verdict.level == ThreatLevel::kNormal) {
        verdict.level = ThreatLevel::kNeedAnalysis;
        verdict.back_color = static_cast<int32_t>(ThreatLevelColor(ThreatLevel::kNeedAnalysis));
        verdict.text_color = static_cast<int32_t>(kRatedTextColor);
        engine.counters().analysis.fetch_add(1, std::memory_order_relaxed);
      }
      if (verdict.level) engine.list().ApplyVerdict(id, std::move(verdict), row->yara_matches);
    }
  };
}

}  // namespace tessivar
