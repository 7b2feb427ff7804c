#include "cli/zone_output.h"

#include <algorithm>
#include <cstdio>

#include "platform/system.h"

namespace tessivar::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNotARecord = "not a zone record";

// A field a spreadsheet would take for a formula gets a leading apostrophe; then CSV quoting.
std::string CsvText(const std::string& text) {
  std::string out = text;
  if (!out.empty() && (out[0] == '=' || out[0] == '+' || out[0] == '-' || out[0] == '@' || out[0] == '\t'))
    out.insert(out.begin(), '\'');
  if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json ZoneJson(const ZoneRecord& record) {
  Json other = Json::array();
  for (const auto& field : record.other) other.push_back({{"key", field.key}, {"value", field.value}});
  return {{"zone_id", record.zone_id},
          {"zone", ZoneName(record.zone_id)},
          {"host_url", record.host_url},
          {"referrer_url", record.referrer_url},
          {"last_writer_package_family_name", record.last_writer_package_family_name},
          {"app_defined_zone_id", record.app_defined_zone_id},
          {"other", std::move(other)}};
}

void PrintZoneInfo(std::ostream& out, const StreamAddress& address) {
  std::optional<ZoneRecord> record = ReadZoneRecord(*address.source, address.base, address.name);
  if (!record) {
    out << "Zone: " << kNotARecord << "\n";
    return;
  }
  out << ZoneOriginLine(*record) << "\n"
      << "Zone: " << ZoneName(record->zone_id) << " (ZoneId " << record->zone_id << ")\n"
      << "Host URL: " << ShowableText(record->host_url) << "\n"
      << "Referrer URL: " << ShowableText(record->referrer_url) << "\n";
  if (!record->last_writer_package_family_name.empty())
    out << "Last writer package: " << ShowableText(record->last_writer_package_family_name) << "\n";
  if (!record->app_defined_zone_id.empty())
    out << "App-defined zone: " << ShowableText(record->app_defined_zone_id) << "\n";
  for (const auto& field : record->other)
    out << "Other: " << ShowableText(field.key) << "=" << ShowableText(field.value) << "\n";
}

std::vector<OriginEntry> CollectOrigins(const std::vector<ResultRow>& rows) {
  std::vector<OriginEntry> entries;
  for (const auto& row : rows) {
    if (!row.zone) continue;
    entries.push_back({row.BasePath(), row.StreamPath(), *row.zone, PartitionOf(row),
                       row.yara_matches});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const OriginEntry& a, const OriginEntry& b) {
    const auto &x = a.origin.base_created, &y = b.origin.base_created;
    if (x.has_value() != y.has_value()) return x.has_value();
    if (x && *x != *y) return *x < *y;
    return a.stream_path < b.stream_path;
  });
  return entries;
}

std::string UtcTimeText(std::optional<int64_t> unix_seconds) {
  if (!unix_seconds) return {};
  int64_t t = *unix_seconds;
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];  // room for any 64-bit year, so nothing is ever cut
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs % 3600 / 60), static_cast<long long>(secs % 60));
  return text;
}

void PrintOriginsTable(std::ostream& out, const std::string& location, const std::vector<OriginEntry>& entries) {
  const char* titles[] = {"Created", "Size", "Zone", "Host URL", "Referrer URL", "File"};
  std::vector<std::vector<std::string>> lines;
  lines.push_back(std::vector<std::string>(std::begin(titles), std::end(titles)));
  for (const auto& e : entries) {
    const auto& r = e.origin.record;
    lines.push_back({UtcTimeText(e.origin.base_created),
                     e.origin.base_size ? std::to_string(*e.origin.base_size) : std::string(),
                     r ? ZoneName(r->zone_id) : kNotARecord, r ? ShowableText(r->host_url) : std::string(),
                     r ? ShowableText(r->referrer_url) : std::string(),
                     PartitionPrefix(e.partition) + ShowableText(e.file)});
  }
  // Widths count bytes: close enough for a table whose text is mostly ASCII.
  size_t widths[6] = {};
  for (const auto& line : lines)
    for (size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], line[i].size());
  for (const auto& line : lines) {
    for (size_t i = 0; i < 6; ++i) {
      out << line[i];
      if (i != 5) out << std::string(widths[i] - line[i].size() + 2, ' ');
    }
    out << "\n";
  }
  out << "\n" << ShowableText(location) << ": " << entries.size() << (entries.size() == 1 ? " file" : " files")
      << " with a Zone.Identifier stream\n";
}

void PrintOriginsJson(std::ostream& out, const ScanFigures& figures, const std::vector<OriginEntry>& entries,
                      bool terminal, bool with_yara) {
  Json list = Json::array();
  for (const auto& e : entries) {
    const auto& r = e.origin.record;
    const auto& created = e.origin.base_created;
    list.push_back({{"file", e.file},
                    {"stream_path", e.stream_path},
                    {"created", created ? Json(UtcTimestampText(*created)) : Json(nullptr)},
                    {"created_unix", OrNull(created)},
                    {"size", OrNull(e.origin.base_size)},
                    {"zone", r ? ZoneJson(*r) : Json(nullptr)}});
    if (e.partition) list.back()["partition"] = e.partition;
    if (with_yara) list.back()["yara"] = e.yara_matches;
  }
  // The shape of scan --json, the origins in place of the rows.
  Json doc = ScanDocument(figures, "origins", std::move(list));
  out << doc.dump(2, ' ', terminal, Json::error_handler_t::replace) << "\n";
}

void PrintOriginsCsv(std::ostream& out, const std::vector<OriginEntry>& entries, bool terminal, bool with_yara) {
  auto field = [terminal](const std::string& text) { return CsvText(terminal ? ShowableText(text) : text); };
  bool partitions = std::any_of(entries.begin(), entries.end(), [](const OriginEntry& e) { return e.partition > 0; });
  out << "file,stream_path,created,created_unix,size,zone_id,zone,host_url,referrer_url"
      << (partitions ? ",partition" : "") << (with_yara ? ",yara" : "") << "\r\n";
  for (const auto& e : entries) {
    const auto& r = e.origin.record;
    const auto& created = e.origin.base_created;
    const auto& size = e.origin.base_size;
    out << field(e.file) << ',' << field(e.stream_path) << ',' << UtcTimeText(created) << ','
        << (created ? std::to_string(*created) : "") << ',' << (size ? std::to_string(*size) : "") << ','
        << (r ? std::to_string(r->zone_id) : "") << ',' << field(r ? ZoneName(r->zone_id) : kNotARecord) << ','
        << field(r ? r->host_url : "") << ',' << field(r ? r->referrer_url : "");
    if (partitions) out << ',' << e.partition;
    if (with_yara) out << ',' << field(JoinRuleNames(e.yara_matches, ";"));
    out << "\r\n";
  }
}

}  // namespace tessivar::cli
