#include "results/result_row.h"

#include <cstdio>

#include "platform/system.h"

namespace tessivar {

namespace {

std::string ColorText(const RowVerdict& v, int32_t color) {
  // Both colours or neither, as the row is drawn.
  if (v.back_color == -1 || v.text_color == -1) return {};
  return std::to_string(color);
}

}  // namespace

const char* ThreatLevelText(ThreatLevel level) {
  switch (level) {
    case ThreatLevel::kDangerous: return "A-Dangerous";
    case ThreatLevel::kSuspicious: return "B-Suspicious";
    case ThreatLevel::kNeedAnalysis: return "C-Need analysis";
    case ThreatLevel::kNormal: return "Z-Normal";
  }
  return "";
}

uint32_t ThreatLevelColor(ThreatLevel level) {
  constexpr auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; };
  switch (level) {
    case ThreatLevel::kDangerous: return rgb(255, 88, 88);
    case ThreatLevel::kSuspicious: return rgb(255, 185, 91);
    case ThreatLevel::kNeedAnalysis: return rgb(242, 255, 120);
    case ThreatLevel::kNormal: return rgb(237, 234, 255);
  }
  return 0;
}

const std::string& ResultRow::BasePath() const {
  static const std::string kNone;
  return base ? *base : kNone;
}

std::string CellText(const ResultRow& row, int column) {
  const RowVerdict& v = row.verdict;
  switch (column) {
    case kColStreamName: return row.name;
    case kColSize: return row.size ? FormatSizeText(*row.size) : std::string();
    case kColContentType: return v.content_type;
    case kColThreatInfo: return v.message;
    case kColBaseType: return row.is_folder ? "Folder" : "File";
    case kColFileDate: return row.created ? LocalDateText(*row.created) : std::string();
    case kColStreamPath: return row.StreamPath();
    case kColThreatLevel: return v.level ? ThreatLevelText(*v.level) : "";
    case kColExtensions: return v.extensions;
    case kColBackColor: return ColorText(v, v.back_color);
    case kColTextColor: return ColorText(v, v.text_color);
    default: return {};
  }
}

std::array<std::string, kColumnCount> CellsOf(const ResultRow& row) {
  std::array<std::string, kColumnCount> cells;
  for (int c = 0; c < kColumnCount; ++c) cells[c] = CellText(row, c);
  return cells;
}

std::string FormatSizeText(int64_t size) {
  char text[64];
  if (size / 1000 <= 0) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  } else {
    std::snprintf(text, sizeof text, "%lld,%.3lld B", static_cast<long long>(size / 1000),
                  static_cast<long long>(size % 1000));
  }
  return text;
}

int PartitionOf(const ResultRow& row) { return row.source ? row.source->Partition() : 0; }

std::string PartitionPrefix(int partition) {
  return partition > 0 ? "(partition " + std::to_string(partition) + ") " : std::string();
}

std::string ShadowPrefix(const ResultRow& row) {
  const ShadowOrigin* shadow = row.source ? row.source->Shadow() : nullptr;
  if (!shadow) return {};
  return "(shadow copy " + (shadow->created_short().empty() ? std::to_string(shadow->store()) : shadow->created_short()) + ") ";
}

std::string DisplayStreamPath(const ResultRow& row) {
  uint64_t unlisted = row.source ? row.source->UnlistedOffset() : 0;
  std::string where = unlisted ? "(offset " + std::to_string(unlisted) + ") " : PartitionPrefix(PartitionOf(row));
  return where + ShadowPrefix(row) + DeletedPrefix(row) + row.StreamPath();
}

std::optional<RecordOrigin> OriginOfRow(const ResultRow& row) {
  return row.source ? row.source->OriginOf(row.BasePath(), row.name) : std::nullopt;
}

std::string DeletedPrefix(const ResultRow& row) {
  std::optional<RecordOrigin> origin = OriginOfRow(row);
  return origin && origin->deleted ? "(deleted) " : "";
}

std::string JoinRuleNames(const std::vector<std::string>& rules, const char* separator) {
  std::string names;
  for (const auto& rule : rules) names += (names.empty() ? "" : separator) + rule;
  return names;
}

}  // namespace tessivar
