#include "analysis/threat_rating.h"

#include <optional>

#include "results/result_row.h"
#include "scan/scan_engine.h"

namespace tessivar {

namespace {

constexpr size_t kMaxExtensionChars = 99;
constexpr int kIconUnrecognised = 0;
constexpr int kIconKnownOrEmpty = 1;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void CountLevel(ScanCounters& counters, ThreatLevel level) {
  switch (level) {
    case ThreatLevel::kDangerous: counters.dangerous.fetch_add(1, std::memory_order_relaxed); break;
    case ThreatLevel::kSuspicious: counters.suspicious.fetch_add(1, std::memory_order_relaxed); break;
    case ThreatLevel::kNeedAnalysis: counters.analysis.fetch_add(1, std::memory_order_relaxed); break;
    case ThreatLevel::kNormal: break;
  }
}

// Level, colours and message: what every settled row gets.
void Settle(RowVerdict& verdict, ThreatLevel level, std::string_view message) {
  verdict.message = std::string(message);
  verdict.level = level;
  verdict.back_color = static_cast<int32_t>(ThreatLevelColor(level));
  verdict.text_color = static_cast<int32_t>(kRatedTextColor);
}

}  // namespace

std::string StreamExtension(std::string_view stream_name) {
  size_t dot = stream_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == stream_name.size()) return {};
  std::string_view rest = stream_name.substr(dot + 1);
  // Count characters, not bytes, so a cut never splits one.
  size_t end = 0, chars = 0;
  while (end < rest.size()) {
    if (!IsContinuationByte(rest[end])) {
      if (chars == kMaxExtensionChars) break;
      ++chars;
    }
    ++end;
  }
  std::string extension(rest.substr(0, end));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

namespace {

bool ContradictsExtension(const ContentType& type, std::string_view stream_extension) {
  return type.category != kCategoryUnrecognised && !stream_extension.empty() &&
         type.extensions.find(stream_extension) == std::string::npos;
}

}  // namespace

bool TypeRatedAboveNormal(const ContentType& type, std::string_view stream_extension) {
  return type.category == kCategoryExecutable || type.category == kCategoryArchive ||
         ContradictsExtension(type, stream_extension);
}

ThreatVerdict RateTypedStream(const ContentType& type, std::string_view stream_extension, size_t rows_of_base,
                              int64_t size, const std::function<bool()>& base_is_binary) {
  if (type.category == kCategoryExecutable)
    return {ThreatLevel::kDangerous, "Executable Stream file, click on 'Check online' for exact threat information."};
  if (type.category == kCategoryArchive)
    return {ThreatLevel::kSuspicious, "Archive Stream file, view the file to see internal contents"};
  if (rows_of_base >= 2) return {ThreatLevel::kSuspicious, "Base file has multiple Streams"};
  if (ContradictsExtension(type, stream_extension)) {
    return {ThreatLevel::kSuspicious, "Mismatch in Stream file type & extension"};
  }
  if (size > 0 && base_is_binary()) return {ThreatLevel::kSuspicious, "Binary file carrying Streams is suspicious"};
  if (type.category == kCategoryUnrecognised) return {ThreatLevel::kNeedAnalysis, "Unknown Stream file format"};
  if (type.category == kCategoryDocument && type.type_code == 603) return {ThreatLevel::kNormal, {}};
  if (type.category == kCategoryDatabase) return {ThreatLevel::kNormal, {}};
  return {ThreatLevel::kNeedAnalysis, "Auto Analaysis fallen short. Click on 'Check online' for more details."};
}

void PerformStreamAnalysis(ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows) {
  ResultList& list = engine.list();
  const ScanOptions& options = engine.options();

  // All rows share one base file, so its content is read once at most.
  std::string binary_checked_for;
  std::optional<bool> base_binary;

  for (RowId id : rows) {
    std::optional<ResultRow> row = list.Find(id);
    if (!row) continue;  // deleted meanwhile
    const std::string& base = row->BasePath();
    const std::string& name = row->name;
    const int64_t size = row->size.value_or(-1);

    RowVerdict verdict;
    std::string known_type;
    if (!options.IgnoreKnownStreams && engine.IsKnownStream(base, name, size, &known_type, &source)) {
      verdict.icon = kIconKnownOrEmpty;
      verdict.content_type = known_type;
      Settle(verdict, ThreatLevel::kNormal, "Known Stream File");
    } else if (!options.IgnoreZeroSizeStreams && size == 0) {
      verdict.icon = kIconKnownOrEmpty;
      verdict.content_type = "N/A";
      Settle(verdict, ThreatLevel::kNormal, "Empty Stream File");
    } else {
      const std::string extension = StreamExtension(name);
      ContentType type;
      if (!GetStreamFileType(source, base, name, extension, type)) {
        verdict.icon = kIconUnrecognised;
        verdict.content_type = "Unknown";
        Settle(verdict, ThreatLevel::kNeedAnalysis, "Unable to open file");
      } else {
        verdict.icon = type.image_index;
        verdict.content_type = type.display_name;
        verdict.extensions = type.extensions;
        auto base_is_binary = [&]() {
          if (!base_binary || binary_checked_for != base) {
            base_binary = IsBinaryFile(source, base);
            binary_checked_for = base;
          }
          return *base_binary;
        };
        ThreatVerdict rated = RateTypedStream(type, extension, rows.size(), size, base_is_binary);
        Settle(verdict, rated.level, rated.message);
      }
    }
    ThreatLevel level = *verdict.level;
    if (list.ApplyVerdict(id, std::move(verdict))) CountLevel(engine.counters(), level);
  }
}

}  // namespace tessivar
