#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/image_record.h"
#include "cli/layout_output.h"
#include "cli/row_journal.h"
#include "cli/zone_output.h"
#include "scan/scan_run.h"
#include "platform/system.h"

namespace tessivar::cli {

const char* SourceKey(SourceKind kind) {
  switch (kind) {
    case SourceKind::kNtfs3gWindows: return "ntfs-3g-windows";
    case SourceKind::kNtfs3gXattr: return "ntfs-3g-xattr";
    case SourceKind::kSambaXattr: return "samba-xattr";
    case SourceKind::kNtfsImage: return "image";
    case SourceKind::kBackupRecords: return "backup-records";
    case SourceKind::kNtfsNoStreams: return "ntfs-no-streams";
    case SourceKind::kNone: break;
  }
  return "none";
}

std::string IncompleteSummary(const ScanFigures& f) {
  if (f.complete) return {};
  size_t paths = f.errors.size() - std::min(f.volume_errors, f.errors.size());
  std::string why = IncompleteWhy(ShowableText(f.incomplete), paths);
  if (f.aborted) why = "the scan was stopped" + (why.empty() ? "" : "; " + why);
  return why.empty() ? "not everything was read" : why;
}

bool AnyPartition(const std::vector<ResultRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const ResultRow& r) {
    return PartitionOf(r) > 0 || (r.source && r.source->UnlistedOffset() > 0);
  });
}

namespace {

// The partition cell: its number, "@BYTES" for a volume no table lists, else "0".
std::string PartitionCell(const ResultRow& r) {
  uint64_t offset = r.source ? r.source->UnlistedOffset() : 0;
  return offset ? "@" + std::to_string(offset) : std::to_string(PartitionOf(r));
}

}  // namespace

namespace {

// Names from a disk need not be valid UTF-8: replace what isn't rather than fail.
// `ascii`: every other character as a \uXXXX escape.
std::string Dumped(const nlohmann::ordered_json& value, bool ascii) {
  return value.dump(2, ' ', ascii, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json RowJson(const ResultRow& r, bool with_yara, const RowJournal* journal) {
  auto c = CellsOf(r);
  nlohmann::ordered_json created = nullptr;
  if (r.created) created = UtcTimestampText(*r.created);
  nlohmann::ordered_json item = {{"stream_name", c[kColStreamName]}, {"size", r.size.value_or(-1)},
                  {"size_text", c[kColSize]},         {"content_type", c[kColContentType]},
                  {"threat_info", c[kColThreatInfo]}, {"base_type", c[kColBaseType]},
                  {"file_date", c[kColFileDate]},     {"stream_path", c[kColStreamPath]},
                  {"threat_level", c[kColThreatLevel]}, {"extensions", c[kColExtensions]},
                  {"back_color", c[kColBackColor]},   {"text_color", c[kColTextColor]},
                  {"icon", r.verdict.icon},           {"created", created},
                  {"source", r.source ? nlohmann::ordered_json(SourceKey(r.source->Kind())) : nullptr}};
  if (r.zone && r.zone->record) item["zone"] = ZoneJson(*r.zone->record);
  if (int partition = PartitionOf(r)) item["partition"] = partition;
  else if (uint64_t offset = r.source ? r.source->UnlistedOffset() : 0) item["offset"] = offset;
  if (auto record = ImageRecordOf(r)) item["record"] = *record;  // for istat and icat
  if (auto span = journal ? journal->Of(r) : std::nullopt) item["journal"] = {{"first", span->first}, {"last", span->second}};
  if (const ShadowOrigin* shadow = r.source ? r.source->Shadow() : nullptr) {
    item["snapshot"] = {{"store", shadow->store()}, {"id", shadow->id()},
                        {"created", shadow->created().empty() ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(shadow->created())}};
    item["live"] = shadow->LiveState(r.BasePath(), r.name);
  }
  if (std::optional<RecordOrigin> origin = OriginOfRow(r)) {
    item["deleted"] = origin->deleted;
    if (origin->copied_mft) item["copied_mft"] = true;
    item["recovery"] = origin->recovery;
  }
  if (with_yara) item["yara"] = r.yara_matches;
  return item;
}

}  // namespace

std::string StreamNameOnVolume(const ResultRow& row) {
  if (!row.source || row.source->Kind() != SourceKind::kNtfsImage) return row.name;
  std::string name;
  name.reserve(row.name.size());
  for (size_t i = 0; i < row.name.size(); ++i) {
    name += row.name[i];
    if (row.name[i] == '\\' && i + 1 < row.name.size() && row.name[i + 1] == '\\') ++i;
  }
  return name;
}

nlohmann::ordered_json HuntJson(const HuntFigures& h) {
  return {{"read", h.read}, {"matched", h.matched}, {"cut", h.cut}, {"timed_out", h.timed_out}, {"failed", h.failed}};
}

nlohmann::ordered_json OptionsJson(const ScanFigures& f) {
  const ScanOptions& o = f.options;
  return {{"subfolders", o.ScanSubfolders},        {"folder_streams", o.CheckStreamInFolder},
          {"ignore_known", o.IgnoreKnownStreams},  {"skip_empty", o.IgnoreZeroSizeStreams},
          {"modern_known", o.ModernKnownStreams},  {"shadow_copies", o.ShadowCopies},
          {"deleted_files", o.DeletedFiles},
          {"system_streams", o.SystemStreams},      {"rating", f.rating},
          {"yara_max_bytes", o.YaraMaxBytes},      {"yara_timeout_seconds", o.YaraTimeoutSeconds}};
}

nlohmann::ordered_json ScanDocument(const ScanFigures& f, const char* list_key, nlohmann::ordered_json list) {
  nlohmann::ordered_json doc;
  doc["location"] = f.location;
  if (!f.method.empty()) doc["method"] = f.method;
  doc["options"] = OptionsJson(f);
  doc["statistics"] = {{"folders", f.folders},     {"files", f.files},
                       {"elapsed_ms", f.elapsed_ms}, {"total", f.total},
                       {"dangerous", f.dangerous}, {"suspicious", f.suspicious},
                       {"analysis", f.analysis},   {"aborted", f.aborted}};
  if (f.hunt) doc["hunt"] = HuntJson(*f.hunt);
  doc[list_key] = std::move(list);
  if (f.shadows) {
    auto stores = nlohmann::ordered_json::array();
    for (const auto& s : f.snapshots) {
      nlohmann::ordered_json store = {{"store", s.store}, {"id", s.id}};
      store["created"] = s.created.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.created);
      if (s.partition) store["partition"] = s.partition;
      store["statistics"] = {{"folders", s.counts.folders}, {"files", s.counts.files},
                             {"total", s.counts.total},     {"dangerous", s.counts.dangerous},
                             {"suspicious", s.counts.suspicious}, {"analysis", s.counts.analysis}};
      stores.push_back(std::move(store));
    }
    doc["snapshots"] = std::move(stores);
  }
  if (f.layout) doc["layout"] = LayoutJson(*f.layout);
  doc["complete"] = f.complete;
  auto errors = nlohmann::ordered_json::array();
  for (const auto& e : f.errors) errors.push_back({{"path", e.path}, {"error", e.error}});
  doc["errors"] = std::move(errors);
  if (!f.incomplete.empty()) doc["error"] = f.incomplete;
  return doc;
}

void PrintJson(std::ostream& out, const ScanFigures& f, const std::vector<ResultRow>& rows, bool terminal) {
  // The rows stand in as an empty list and are written one by one: the whole document at once
  // would need several times their memory, and a scan that ran short of memory still prints what
  // it found.
  nlohmann::ordered_json doc = ScanDocument(f, "rows", nlohmann::ordered_json::array());
  std::string text = Dumped(doc, terminal);
  // Newlines inside strings are escaped, so this is the key itself.
  const std::string mark = "\n  \"rows\": ";
  size_t at = text.find(mark) + mark.size();
  out << text.substr(0, at);
  if (rows.empty()) {
    out << "[]";
  } else {
    out << "[";
    // Each row indented as a whole and written at once: a character at a time through the
    // stream cost more than making the row.
    std::string indented;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string row = Dumped(RowJson(rows[i], f.yara, f.journal), terminal);
      indented.assign(i ? ",\n    " : "\n    ");
      for (char c : row) {
        indented += c;
        if (c == '\n') indented += "    ";
      }
      out.write(indented.data(), static_cast<std::streamsize>(indented.size()));
    }
    out << "\n  ]";
  }
  out << text.substr(at + 2) << "\n";
}

namespace {

// "1 file", "2 files".
std::string Counted(long n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// Display width of UTF-8 text, counting code points (close enough for a table).
size_t Width(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// At most `limit` code points; a cut shows as a trailing ellipsis. The path column is never cut.
std::string Shorten(const std::string& s, size_t limit) {
  if (Width(s) <= limit) return s;
  size_t points = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && ++points == limit) break;
  }
  return s.substr(0, i) + "\u2026";
}

// The level as the summary line counts it; "-" for a row not rated.
std::string LevelWord(const ResultRow& r) {
  if (!r.verdict.level) return "-";
  switch (*r.verdict.level) {
    case ThreatLevel::kDangerous: return "dangerous";
    case ThreatLevel::kSuspicious: return "suspicious";
    case ThreatLevel::kNeedAnalysis: return "analysis";
    case ThreatLevel::kNormal: return "normal";
  }
  return "-";
}

// The row's background colour (0x00BBGGRR, decimal) as a 24-bit terminal colour, black text.
std::string RowColor(const ResultRow& r) {
  if (r.verdict.back_color == -1 || r.verdict.text_color == -1) return {};
  unsigned long v = static_cast<uint32_t>(r.verdict.back_color);
  char esc[48];
  std::snprintf(esc, sizeof esc, "\x1b[38;2;0;0;0;48;2;%lu;%lu;%lum", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return esc;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void PrintCsv(std::ostream& out, const std::vector<ResultRow>& rows, bool terminal, bool with_yara) {
  auto CsvField = [terminal](const std::string& text) { return cli::CsvField(terminal ? ShowableText(text) : text); };
  // Rows from a disk image say which partition they are in; other scans keep the columns they had.
  bool partitions = AnyPartition(rows);
  // Rows read from records alone (deleted files, a copied $MFT) add what they are.
  bool records = std::any_of(rows.begin(), rows.end(), [](const ResultRow& r) { return OriginOfRow(r).has_value(); });
  out << "stream_name,size,size_text,content_type,threat_info,base_type,file_date,stream_path,threat_level,"
         "extensions,back_color,text_color,icon"
      << (partitions ? ",partition" : "") << (records ? ",deleted,record,recovery" : "") << (with_yara ? ",yara" : "")
      << "\r\n";
  for (const auto& r : rows) {
    auto c = CellsOf(r);
    out << CsvField(c[kColStreamName]) << ',' << r.size.value_or(-1) << ',' << CsvField(c[kColSize]) << ','
        << CsvField(c[kColContentType]) << ',' << CsvField(c[kColThreatInfo]) << ',' << CsvField(c[kColBaseType])
        << ',' << CsvField(c[kColFileDate]) << ',' << CsvField(c[kColStreamPath]) << ','
        << CsvField(c[kColThreatLevel]) << ',' << CsvField(c[kColExtensions]) << ',' << CsvField(c[kColBackColor])
        << ',' << CsvField(c[kColTextColor]) << ',' << r.verdict.icon;
    if (partitions) out << ',' << PartitionCell(r);
    if (records) {
      std::optional<RecordOrigin> origin = OriginOfRow(r);
      if (origin) out << ',' << (origin->deleted ? "true" : "false") << ',' << origin->record << ',' << origin->recovery;
      else out << ",false,,";
    }
    if (with_yara) out << ',' << CsvField(JoinRuleNames(r.yara_matches, ";"));
    out << "\r\n";
  }
}

void PrintTable(std::ostream& out, const ScanFigures& f, const std::vector<ResultRow>& rows, bool color) {
  struct Col {
    const char* title;
    int cell;
    bool right;
  };
  constexpr int kPartitionCell = -1, kLevelCell = -2;
  // The level in words, so a table without colour (piped, printed) still tells them apart.
  std::vector<Col> cols = {{"Level", kLevelCell, false}, {"Stream Name", kColStreamName, false},  {"Size", kColSize, true},
                           {"Stream Content Type", kColContentType, false},
                           {"Threat Analysis Information", kColThreatInfo, false},
                           {"Base Type", kColBaseType, false},     {"File Date", kColFileDate, false},
                           {"Full Stream File Path", kColStreamPath, false}};
  if (AnyPartition(rows)) cols.insert(cols.end() - 1, {"Partition", kPartitionCell, true});
  const int n = static_cast<int>(cols.size()), last = n - 1;
  std::vector<std::vector<std::string>> text;
  std::vector<size_t> widths(cols.size());
  for (int i = 0; i < n; ++i) widths[i] = Width(cols[i].title);
  for (const auto& r : rows) {
    std::vector<std::string> line;
    for (int i = 0; i < n; ++i) {
      std::string cell = cols[i].cell == kPartitionCell ? PartitionCell(r)
                         : cols[i].cell == kLevelCell     ? LevelWord(r)
                         : cols[i].cell == kColStreamPath ? ShowableText(ShadowPrefix(r) + CellText(r, kColStreamPath))
                                                          : ShowableText(CellText(r, cols[i].cell));
      if (i != last) cell = Shorten(cell, 48);
      widths[i] = std::max(widths[i], Width(cell));
      line.push_back(std::move(cell));
    }
    text.push_back(std::move(line));
  }
  auto emit = [&](const std::vector<std::string>& line, const std::string& paint) {
    out << paint;
    for (int i = 0; i < n; ++i) {
      size_t pad = widths[i] > Width(line[i]) ? widths[i] - Width(line[i]) : 0;
      if (cols[i].right) out << std::string(pad, ' ') << line[i];
      else out << line[i] << (i == last ? "" : std::string(pad, ' '));
      if (i != last) out << "  ";
    }
    out << (paint.empty() ? "" : "\x1b[0m") << "\n";
  };
  std::vector<std::string> header;
  for (const auto& c : cols) header.push_back(c.title);
  emit(header, "");
  for (size_t i = 0; i < text.size(); ++i) emit(text[i], color ? RowColor(rows[i]) : std::string());
  out << "\n" << ShowableText(f.location) << ": " << Counted(f.folders, "folder") << ", " << Counted(f.files, "file")
      << ", " << Counted(f.total, "stream") << " (" << f.dangerous << " dangerous, " << f.suspicious << " suspicious, "
      << f.analysis << (f.analysis == 1 ? " needs" : " need") << " analysis) in " << f.elapsed_ms << " ms"
      << (f.aborted ? ", aborted" : "") << "\n";
  if (f.hunt)
    out << "Hunt: " << f.hunt->read << " streams read, " << f.hunt->matched << " matched, " << f.hunt->cut
        << " cut, " << f.hunt->timed_out << " timed out, " << f.hunt->failed << " failed\n";
  if (!f.message.empty()) out << f.message << "\n";
  if (!f.incomplete.empty()) out << "Incomplete: " << ShowableText(f.incomplete) << "\n";
  // The volumes' reasons stand in the line above.
  size_t paths = f.errors.size() - std::min(f.volume_errors, f.errors.size());
  for (size_t i = 0; i < paths; ++i)
    out << "Error: " << ShowableText(f.errors[i].path) << ": " << ShowableText(f.errors[i].error) << "\n";
  // Last, so a reader who sees only the end of the table knows the list is not all there is.
  if (f.aborted) out << "Stopped: " << kStoppedReason << ".\n";
}

}  // namespace tessivar::cli
