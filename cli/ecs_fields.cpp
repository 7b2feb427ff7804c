#include "cli/ecs_fields.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "analysis/zone_origin.h"
#include "cli/zone_output.h"
#include "platform/system.h"

namespace tessivar::cli {

namespace {

using Json = nlohmann::ordered_json;

// What one line is made from: a row, or the figures of the finished scan.
struct LineInput {
  const ResultRow* row = nullptr;
  const ScanFigures* figures = nullptr;
  int64_t end_ms = 0;
  const FeedContext& context;
};

enum class Line { kRow, kSummary, kBoth };

struct EcsField {
  Line line;
  const char* name;  // dotted: "file.path" is {"file": {"path": ...}}
  Json (*value)(const LineInput&);  // a discarded value leaves the field out
};

const Json kOmit(Json::value_t::discarded);

// A file's time with the 100 ns steps NTFS keeps: "2024-05-01T10:00:00.1234567Z".
Json TimeOrOmit(std::optional<int64_t> unix_seconds, uint32_t ticks) {
  if (!unix_seconds) return kOmit;
  std::string text = EcsTime(*unix_seconds * 1000);
  if (text.size() < 5) return kOmit;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%07u", static_cast<unsigned>(std::min<uint32_t>(ticks, 9999999)));
  return text.replace(text.size() - 4, 3, fraction);  // ".000Z" -> ".1234567Z"
}

Json TextOrOmit(const std::string& text) { return text.empty() ? kOmit : Json(text); }

const ZoneRecord* RecordOf(const ResultRow& row) {
  return row.zone && row.zone->record ? &*row.zone->record : nullptr;
}

bool IsAlert(const ResultRow& row) {
  return row.verdict.level &&
         (*row.verdict.level == ThreatLevel::kDangerous || *row.verdict.level == ThreatLevel::kSuspicious);
}

// The base path split at its last '/': "/a/b.txt" -> "/a" and "b.txt", "/x" -> "/" and "x".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The one mapping. A new row field is one line here (and one in docs/feeds.md and the schema).
const EcsField kFields[] = {
    {Line::kRow, "@timestamp", [](const LineInput& in) -> Json { return EcsTime(in.row->found_ms); }},
    {Line::kSummary, "@timestamp", [](const LineInput& in) -> Json { return EcsTime(in.end_ms); }},
    {Line::kBoth, "ecs.version", [](const LineInput&) -> Json { return "9.1.0"; }},
    {Line::kRow, "event.kind", [](const LineInput& in) -> Json { return IsAlert(*in.row) ? "alert" : "event"; }},
    {Line::kSummary, "event.kind", [](const LineInput&) -> Json { return "event"; }},
    {Line::kBoth, "event.category", [](const LineInput&) -> Json { return Json::array({"file"}); }},
    {Line::kBoth, "event.type", [](const LineInput&) -> Json { return Json::array({"info"}); }},
    {Line::kBoth, "event.module", [](const LineInput&) -> Json { return "tessivar"; }},
    {Line::kRow, "event.dataset", [](const LineInput& in) -> Json { return in.context.dataset; }},
    {Line::kSummary, "event.dataset", [](const LineInput&) -> Json { return kDatasetScan; }},
    {Line::kSummary, "event.outcome", [](const LineInput& in) -> Json { return in.figures->complete ? "success" : "failure"; }},
    {Line::kSummary, "event.start",
     [](const LineInput& in) -> Json { return EcsTime(in.end_ms - static_cast<int64_t>(in.figures->elapsed_ms)); }},
    {Line::kSummary, "event.end", [](const LineInput& in) -> Json { return EcsTime(in.end_ms); }},
    {Line::kSummary, "event.duration", [](const LineInput& in) -> Json { return in.figures->elapsed_ms * 1000000ULL; }},
    {Line::kBoth, "host.name", [](const LineInput& in) -> Json { return TextOrOmit(in.context.host_name); }},
    {Line::kRow, "file.path", [](const LineInput& in) -> Json { return in.row->BasePath(); }},
    {Line::kRow, "file.directory", [](const LineInput& in) -> Json { return DirectoryOf(in.row->BasePath()); }},
    {Line::kRow, "file.name", [](const LineInput& in) -> Json { return NameOf(in.row->BasePath()); }},
    {Line::kRow, "file.type", [](const LineInput& in) -> Json { return in.row->is_folder ? "dir" : "file"; }},
    {Line::kRow, "file.size",
     [](const LineInput& in) -> Json { return in.row->zone && in.row->zone->base_size ? Json(*in.row->zone->base_size) : kOmit; }},
    {Line::kRow, "file.created", [](const LineInput& in) -> Json { return TimeOrOmit(in.row->created, in.row->created_ticks); }},
    {Line::kRow, "file.mtime", [](const LineInput& in) -> Json { return TimeOrOmit(in.row->modified, in.row->modified_ticks); }},
    {Line::kRow, "file.accessed", [](const LineInput& in) -> Json { return TimeOrOmit(in.row->accessed, in.row->accessed_ticks); }},
    {Line::kRow, "file.ctime", [](const LineInput& in) -> Json { return TimeOrOmit(in.row->changed, in.row->changed_ticks); }},
    {Line::kRow, "file.origin_url",
     [](const LineInput& in) -> Json { return RecordOf(*in.row) ? TextOrOmit(RecordOf(*in.row)->host_url) : kOmit; }},
    {Line::kRow, "file.origin_referrer_url",
     [](const LineInput& in) -> Json { return RecordOf(*in.row) ? TextOrOmit(RecordOf(*in.row)->referrer_url) : kOmit; }},
    {Line::kRow, "tessivar.stream_path", [](const LineInput& in) -> Json { return in.row->StreamPath(); }},
    {Line::kRow, "tessivar.stream_name", [](const LineInput& in) -> Json { return StreamNameOnVolume(*in.row); }},
    {Line::kRow, "tessivar.stream_size", [](const LineInput& in) -> Json { return in.row->size.value_or(-1); }},
    {Line::kRow, "tessivar.content_type", [](const LineInput& in) -> Json { return in.row->verdict.content_type; }},
    {Line::kRow, "tessivar.threat_level", [](const LineInput& in) -> Json { return CellText(*in.row, kColThreatLevel); }},
    {Line::kRow, "tessivar.threat_info", [](const LineInput& in) -> Json { return in.row->verdict.message; }},
    {Line::kRow, "tessivar.extensions", [](const LineInput& in) -> Json { return in.row->verdict.extensions; }},
    {Line::kRow, "tessivar.source",
     [](const LineInput& in) -> Json { return in.row->source ? Json(SourceKey(in.row->source->Kind())) : kOmit; }},
    // The partition of a disk image the stream is in, as Linux numbers it.
    {Line::kRow, "tessivar.partition",
     [](const LineInput& in) -> Json { return PartitionOf(*in.row) > 0 ? Json(PartitionOf(*in.row)) : kOmit; }},
    // The byte offset of a volume no partition table lists.
    {Line::kRow, "tessivar.offset", [](const LineInput& in) -> Json {
       uint64_t offset = in.row->source ? in.row->source->UnlistedOffset() : 0;
       return offset ? Json(offset) : kOmit;
     }},
    // A stream read from its record alone: a deleted file's (or a copied $MFT's), its record and
    // how much of its bytes are still its own; left out for every other row.
    {Line::kRow, "tessivar.deleted",
     [](const LineInput& in) -> Json { auto o = OriginOfRow(*in.row); return o ? Json(o->deleted) : kOmit; }},
    {Line::kRow, "tessivar.record",
     [](const LineInput& in) -> Json { auto o = OriginOfRow(*in.row); return o ? Json(o->record) : kOmit; }},
    {Line::kRow, "tessivar.recovery",
     [](const LineInput& in) -> Json { auto o = OriginOfRow(*in.row); return o ? Json(o->recovery) : kOmit; }},
    // The YARA rules that matched the stream; left out when none did.
    {Line::kRow, "tessivar.yara",
     [](const LineInput& in) -> Json { return in.row->yara_matches.empty() ? kOmit : Json(in.row->yara_matches); }},
    // A Zone.Identifier row: its decoded record, or null when it is not a zone record.
    {Line::kRow, "tessivar.zone",
     [](const LineInput& in) -> Json { return !in.row->zone ? kOmit : RecordOf(*in.row) ? ZoneJson(*RecordOf(*in.row)) : Json(nullptr); }},
    {Line::kSummary, "tessivar.location", [](const LineInput& in) -> Json { return in.figures->location; }},
    {Line::kSummary, "tessivar.method", [](const LineInput& in) -> Json { return TextOrOmit(in.figures->method); }},
    {Line::kSummary, "tessivar.statistics",
     [](const LineInput& in) -> Json {
       const ScanFigures& f = *in.figures;
       return {{"folders", f.folders},   {"files", f.files},           {"elapsed_ms", f.elapsed_ms},
               {"total", f.total},       {"dangerous", f.dangerous},   {"suspicious", f.suspicious},
               {"analysis", f.analysis}, {"aborted", f.aborted}};
     }},
    // How the rules and lists went; left out when the scan did not hunt.
    {Line::kSummary, "tessivar.hunt",
     [](const LineInput& in) -> Json { return in.figures->hunt ? Json(HuntJson(*in.figures->hunt)) : kOmit; }},
    {Line::kSummary, "tessivar.complete", [](const LineInput& in) -> Json { return in.figures->complete; }},
    {Line::kSummary, "tessivar.errors",
     [](const LineInput& in) -> Json {
       Json errors = Json::array();
       for (const auto& e : in.figures->errors) errors.push_back({{"path", e.path}, {"error", e.error}});
       return errors;
     }},
    {Line::kSummary, "tessivar.error", [](const LineInput& in) -> Json { return TextOrOmit(in.figures->incomplete); }},
};

// A field's name split at its dots: the objects it sits in, then its own key.
// Where a dotted name goes in the line: "file.path" -> "/file/path".
Json::json_pointer PointerOf(const char* dotted) {
  std::string pointer = std::string("/") + dotted;
  std::replace(pointer.begin(), pointer.end(), '.', '/');
  return Json::json_pointer(pointer);
}

// One line's text. Names from a disk need not be valid UTF-8: what isn't is replaced rather than
// failing. U+2028, U+2029 and U+0085 are written escaped: readers that split lines at them (as
// JavaScript and Python's str.splitlines do) still see one event a line.
std::string Dump(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
    if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      out += byte(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (byte(i) == 0xC2 && byte(i + 1) == 0x85) {
      out += "\\u0085";
      i += 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every string of a line with its dotted field name (an array's strings share their field's).
void StringsOf(Json& node, const std::string& name, std::vector<std::pair<std::string, Json*>>& out) {
  if (node.is_string()) {
    out.emplace_back(name, &node);
  } else if (node.is_object()) {
    for (auto& [key, value] : node.items()) StringsOf(value, name.empty() ? key : name + "." + key, out);
  } else if (node.is_array()) {
    for (auto& value : node) StringsOf(value, name, out);
  }
}

// The shortest a cut string is left: enough to tell what it was.
constexpr size_t kKeptWhenCut = 32;
const char kCutMark[] = "\u2026";  // what ends a cut string

void NoteCut(Json& line, const std::string& name) {
  Json& cut = line["tessivar"]["cut"];
  if (!cut.is_array()) cut = Json::array();
  if (std::find(cut.begin(), cut.end(), name) == cut.end()) cut.push_back(name);
}

// Shortens the longest strings of `line` to one length, as long as it may be (then, if still
// needed, drops the last items of its longest array) until its text is at most `max_bytes`; each
// field cut is named in tessivar.cut.
std::string Fitted(Json& line, size_t max_bytes) {
  constexpr size_t kMark = sizeof kCutMark - 1;
  std::string text = Dump(line);
  while (text.size() > max_bytes) {
    const size_t excess = text.size() - max_bytes;
    std::vector<std::pair<std::string, Json*>> strings;
    StringsOf(line, "", strings);
    auto size_of = [](const Json* s) { return s->get_ref<const std::string&>().size(); };
    // What cutting every string longer than `level` to `level` (and its mark) saves.
    auto saved = [&](size_t level) {
      size_t total = 0;
      for (const auto& [name, s] : strings)
        if (size_of(s) > level + kMark) total += size_of(s) - level - kMark;
      return total;
    };
    size_t low = kKeptWhenCut, high = 0;
    for (const auto& [name, s] : strings) high = std::max(high, size_of(s));
    if (saved(low) > 0) {
      // The longest level that saves enough, or the shortest there is.
      while (low < high) {
        size_t mid = low + (high - low + 1) / 2;
        if (saved(mid) >= excess) low = mid;
        else high = mid - 1;
      }
      std::vector<std::string> cut;
      for (auto& [name, s] : strings) {
        std::string& value = s->get_ref<std::string&>();
        if (value.size() <= low + kMark) continue;
        size_t keep = low;
        while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;  // never inside a character
        value = value.substr(0, keep) + kCutMark;
        cut.push_back(name);
      }
      // Only now: a new key moves the values the pointers above point at.
      for (const auto& name : cut) NoteCut(line, name);
    } else {
      // Strings cut as far as they go: the items at the end of the longest array go.
      Json* array = nullptr;
      std::string array_name;
      std::function<void(Json&, const std::string&)> find = [&](Json& node, const std::string& name) {
        if (name == "tessivar.cut") return;  // the record of the cuts stays whole
        if (node.is_array() && node.size() > 1 && (!array || node.size() > array->size())) array = &node, array_name = name;
        if (node.is_object())
          for (auto& [key, child] : node.items()) find(child, name.empty() ? key : name + "." + key);
      };
      find(line, "");
      if (!array) break;  // nothing left to take away
      array->erase(array->end() - 1);
      NoteCut(line, array_name);
    }
    text = Dump(line);
  }
  return text;
}

// Writes the fields of one kind of line, in the table's order, as one JSON object; the fields
// under one name share its object, which keeps the place its first field gave it.
std::string MakeLine(Line kind, const LineInput& in) {
  Json line = Json::object();
  for (const auto& field : kFields) {
    if (field.line != kind && field.line != Line::kBoth) continue;
    Json value = field.value(in);
    if (value.is_discarded()) continue;
    line[PointerOf(field.name)] = std::move(value);
  }
  if (in.context.max_line > 0) return Fitted(line, in.context.max_line - 1);  // and its newline
  return Dump(line);
}

}  // namespace

std::string EcsRow(const ResultRow& row, const FeedContext& context) {
  return MakeLine(Line::kRow, LineInput{&row, nullptr, 0, context});
}

std::string EcsSummary(const ScanFigures& figures, int64_t end_ms, const FeedContext& context) {
  return MakeLine(Line::kSummary, LineInput{nullptr, &figures, end_ms, context});
}

std::string EcsTime(int64_t unix_ms) {
  constexpr int64_t kFirst = -62135596800LL;  // 0001-01-01T00:00:00Z
  constexpr int64_t kLast = 253402300799LL;   // 9999-12-31T23:59:59Z
  int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : -((-unix_ms + 999) / 1000);
  if (seconds < kFirst || seconds > kLast) return {};
  std::string text = UtcTimestampText(seconds);  // "...T10:00:00Z"
  if (text.size() < 2) return {};
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(unix_ms - seconds * 1000));
  return text.insert(text.size() - 1, millis);
}

}  // namespace tessivar::cli
