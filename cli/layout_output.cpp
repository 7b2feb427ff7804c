#include "cli/layout_output.h"

#include <cstdio>

#include "cli/terminal.h"

namespace tessivar::cli {

nlohmann::ordered_json LayoutJson(const DiskLayout& layout) {
  auto ranges = nlohmann::ordered_json::array();
  for (const auto& r : layout.ranges) {
    ranges.push_back({{"start", r.start},
                      {"end", r.end},
                      {"partition", r.partition > 0 ? nlohmann::ordered_json(r.partition) : nlohmann::ordered_json(nullptr)},
                      {"type", r.type},
                      {"content", r.content},
                      {"scanned", r.scanned},
                      {"why", r.why}});
  }
  return {{"sector_size", layout.sector_size}, {"table", layout.table}, {"notes", layout.notes}, {"ranges", std::move(ranges)}};
}

void PrintLayoutTable(std::ostream& out, const DiskLayout& layout) {
  const uint64_t sector = layout.sector_size ? layout.sector_size : 512;
  out << "Partition table: " << (layout.table == "none" ? "none" : layout.table == "gpt" ? "GPT" : "MBR")
      << "\nSectors of " << sector << " bytes\n\n";
  char line[160];
  std::snprintf(line, sizeof line, "%-5s %-12s %-12s %-12s %-4s %-10s %-7s %s\n", "", "Start", "End", "Length", "Part",
                "Content", "Scanned", "Type / why");
  out << line;
  for (size_t i = 0; i < layout.ranges.size(); ++i) {
    const auto& r = layout.ranges[i];
    uint64_t first = r.start / sector, last = r.end > r.start ? (r.end - 1) / sector : first;
    std::string part = r.partition > 0 ? std::to_string(r.partition) : "-";
    std::snprintf(line, sizeof line, "%03zu:  %012llu %012llu %012llu %-4s %-10s %-7s ", i,
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                  static_cast<unsigned long long>(last - first + 1), part.c_str(), r.content.c_str(),
                  r.scanned ? "yes" : "no");
    out << line << ShowableText(r.type) << (r.why.empty() ? "" : ": " + ShowableText(r.why)) << "\n";
  }
  if (!layout.notes.empty()) out << "\n";
  for (const auto& note : layout.notes) out << "Note: " << ShowableText(note) << "\n";
}

}  // namespace tessivar::cli
