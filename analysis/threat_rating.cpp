#include "analysis/threat_rating.h"

#include <algorithm>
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

namespace {

// What the rules and the known-bad lists say of a stream, when they say anything.
struct HuntVerdict {
  ThreatLevel level = ThreatLevel::kNormal;
  std::string message;
};

std::optional<HuntVerdict> HuntVerdictOf(const StreamFindings& found) {
  std::vector<std::string> parts;
  HuntVerdict verdict;
  if (found.Matched()) {
    std::vector<std::string> rules = YaraRuleNames(found);
    parts.push_back((rules.size() == 1 ? "Matches YARA rule " : "Matches YARA rules ") + JoinRuleNames(rules, ", "));
    for (const YaraMatch& match : found.matches) verdict.level = std::min(verdict.level, match.level);
  }
  if (found.known_bad) {
    parts.push_back("Hash in known-bad list " + found.known_bad->name());
    verdict.level = ThreatLevel::kDangerous;
  }
  if (parts.empty()) return std::nullopt;
  for (const std::string& part : parts) verdict.message += (verdict.message.empty() ? "" : "; ") + part;
  return verdict;
}

// A stream read from its record alone says so; bytes that are not all its own are never taken
// for clean.
void NoteRecordOrigin(const RecordOrigin& origin, RowVerdict& verdict) {
  std::string note;
  if (origin.deleted) {
    note = "deleted file's stream, MFT record " + std::to_string(origin.record) + ", recovered " +
           (origin.recovery == "whole" ? "whole" : origin.recovery == "partial" ? "in part" : "not at all");
  } else if (origin.copied_mft) {
    note = "read from a copied $MFT";
  }
  if (!origin.note.empty()) note += (note.empty() ? "" : ": ") + origin.note;
  if (note.empty()) return;
  verdict.message += (verdict.message.empty() ? "(" : " (") + note + ")";
  if (origin.recovery != "whole" && verdict.level == ThreatLevel::kNormal)
    Settle(verdict, ThreatLevel::kNeedAnalysis, verdict.message);
}

// One row of the batch before it is rated.
struct BatchRow {
  ResultRow row;
  bool known = false;
  std::string known_type;
  std::optional<StreamFindings> found;
  bool dropped = false;
};

}  // namespace

std::vector<std::string> YaraRuleNames(const StreamFindings& found) {
  std::vector<std::string> names;
  for (const YaraMatch& match : found.matches)
    if (std::find(names.begin(), names.end(), match.rule) == names.end()) names.push_back(match.rule);
  return names;
}

void PerformStreamAnalysis(ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows) {
  ResultList& list = engine.list();
  const ScanOptions& options = engine.options();
  const Hunt* hunt = engine.hunt();

  // The rules and lists read every stream first: a known stream they match stays listed even
  // when known streams are left out, and only the rows that stay count as the base file's rows.
  std::vector<BatchRow> batch;
  size_t kept = rows.size();  // rows handed in count, as without hunting, less those dropped here
  for (RowId id : rows) {
    std::optional<ResultRow> row = list.Find(id);
    if (!row) continue;  // deleted meanwhile
    BatchRow b;
    b.row = std::move(*row);
    const int64_t size = b.row.size.value_or(-1);
    // Without hunting, known streams left out never reached the batch.
    if (!options.IgnoreKnownStreams || hunt)
      b.known = engine.IsKnownStream(b.row.BasePath(), b.row.name, size, &b.known_type, &source);
    if (hunt) b.found = HuntStream(*hunt, source, b.row.BasePath(), b.row.name, size);
    // What the hunt could not finish stays listed, known or not: it is no all-clear.
    bool speaks = b.found && (b.found->Matched() || b.found->known_bad || b.found->Unfinished());
    bool known_good = b.found && b.found->known_good;
    if (options.IgnoreKnownStreams && (b.known || known_good) && !speaks && list.Erase(id)) {
      engine.counters().total.fetch_sub(1, std::memory_order_relaxed);
      b.dropped = true;
      --kept;
    }
    batch.push_back(std::move(b));
  }

  // All rows share one base file, so its content is read once at most.
  std::string binary_checked_for;
  std::optional<bool> base_binary;

  for (BatchRow& b : batch) {
    if (b.dropped) continue;
    const std::string& base = b.row.BasePath();
    const std::string& name = b.row.name;
    const int64_t size = b.row.size.value_or(-1);
    const StreamFindings* found = b.found ? &*b.found : nullptr;
    std::optional<HuntVerdict> hunted = found ? HuntVerdictOf(*found) : std::nullopt;

    RowVerdict verdict;
    const std::string extension = StreamExtension(name);
    ContentType type;
    // The head the rules' reading brought along, else one read of its own.
    bool typed = found && found->opened && !found->read_failed;
    if (typed) TypeStreamHead(found->head, extension, type);
    auto type_it = [&]() { return typed || (typed = GetStreamFileType(source, base, name, extension, type)); };

    if (!hunted && b.known) {
      verdict.icon = kIconKnownOrEmpty;
      verdict.content_type = b.known_type;
      Settle(verdict, ThreatLevel::kNormal, "Known Stream File");
    } else if (!hunted && found && found->known_good) {
      verdict.icon = kIconKnownOrEmpty;
      verdict.content_type = type_it() ? type.display_name : "N/A";
      Settle(verdict, ThreatLevel::kNormal, "Known Stream File");
    } else if (!hunted && !options.IgnoreZeroSizeStreams && size == 0) {
      verdict.icon = kIconKnownOrEmpty;
      verdict.content_type = "N/A";
      Settle(verdict, ThreatLevel::kNormal, "Empty Stream File");
    } else if (!type_it()) {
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
      ThreatVerdict rated = RateTypedStream(type, extension, kept, size, base_is_binary);
      if (!hunted) {
        Settle(verdict, rated.level, rated.message);
      } else if (rated.level < hunted->level) {
        // The content alone says worse than the rules: both are told.
        Settle(verdict, rated.level, hunted->message + "; " + std::string(rated.message));
      } else {
        Settle(verdict, hunted->level, hunted->message);
      }
    }
    std::vector<std::string> yara_matches;
    if (found) {
      yara_matches = YaraRuleNames(*found);
      std::string note = found->Note(*hunt);
      if (!found->opened && verdict.message != "Unable to open file") note = "the stream could not be read";
      if (!note.empty()) {
        verdict.message += (verdict.message.empty() ? "(" : " (") + note + ")";
        // What the rules could not finish is never taken for clean.
        if (found->Unfinished() && verdict.level == ThreatLevel::kNormal)
          Settle(verdict, ThreatLevel::kNeedAnalysis, verdict.message);
      }
      if (found->Unfinished()) engine.CountUnfinishedHunt();
    }
    if (std::optional<RecordOrigin> origin = source.OriginOf(base, name)) NoteRecordOrigin(*origin, verdict);
    ThreatLevel level = *verdict.level;
    if (list.ApplyVerdict(b.row.id, std::move(verdict), std::move(yara_matches))) CountLevel(engine.counters(), level);
  }
}

}  // namespace tessivar
