#include "cli/journal_output.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/bodyfile_output.h"
#include "cli/ecs_fields.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_image.h"
#include "platform/system.h"
#include "results/showable_text.h"

namespace tessivar::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string NameText(const UsnRecord& r) { return r.name ? ImageStreamNameText(*r.name) : std::string(); }

Json NameJson(const UsnRecord& r) { return r.name ? Json(NameText(r)) : Json(nullptr); }

Json TimeJson(const UsnRecord& r) {
  std::string text = r.timestamp ? NtfsTimeText(*r.timestamp) : std::string();
  return text.empty() ? Json(nullptr) : Json(text);
}

std::string ReasonsText(const UsnRecord& r, const char* between) {
  std::string text;
  for (const auto& name : UsnReasonNames(r.reason)) text += (text.empty() ? "" : between) + name;
  return text;
}

// The fields of one record, in the order the document gives them.
Json EventJson(const JournalEvent& e) {
  const UsnRecord& r = *e.record;
  return {{"usn", r.usn},
          {"time", TimeJson(r)},
          {"reason", r.reason},
          {"reasons", UsnReasonNames(r.reason)},
          {"name", NameJson(r)},
          {"file_record", MftRecordNumber(r.file_reference)},
          {"file_sequence", MftSequence(r.file_reference)},
          {"parent_record", MftRecordNumber(r.parent_reference)},
          {"parent_sequence", MftSequence(r.parent_reference)},
          {"attributes", r.attributes ? Json(*r.attributes) : Json(nullptr)},
          {"version", std::to_string(r.major) + "." + std::to_string(r.minor)},
          {"path", e.path.empty() ? Json(nullptr) : Json(e.path)},
          {"path_state", e.path_state}};
}

Json ErrorsJson(const std::string& location, const std::vector<UsnJournalError>& errors) {
  Json list = Json::array();
  for (const auto& e : errors) list.push_back({{"path", location}, {"error", e.error}});
  return list;
}

std::string Dumped(const Json& value, bool ascii, int indent) {
  return value.dump(indent, ' ', ascii, Json::error_handler_t::replace);
}

class JsonWriter final : public JournalWriter {
 public:
  JsonWriter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Event(const JournalEvent& e) override {
    out_ << (count_++ ? ",\n    " : "{\n  \"events\": [\n    ");
    for (char c : Dumped(EventJson(e), terminal_, 2)) {
      out_ << c;
      if (c == '\n') out_ << "    ";
    }
  }
  void End(const std::string& location, const UsnJournalRead&, bool complete,
           const std::vector<UsnJournalError>& errors) override {
    out_ << (count_ ? "\n  ],\n" : "{\n  \"events\": [],\n");
    Json tail = {{"complete", complete}, {"errors", ErrorsJson(location, errors)}};
    std::string text = Dumped(tail, terminal_, 2);
    out_ << text.substr(2) << "\n";  // its own "{\n" is the document's
  }

 private:
  std::ostream& out_;
  bool terminal_;
  uint64_t count_ = 0;
};

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class CsvWriter final : public JournalWriter {
 public:
  CsvWriter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {
    out_ << "usn,time,reason,reasons,name,file_record,file_sequence,parent_record,parent_sequence,attributes,"
            "version,path,path_state\r\n";
  }
  void Event(const JournalEvent& e) override {
    const UsnRecord& r = *e.record;
    auto field = [this](const std::string& text) { return CsvField(terminal_ ? ShowableText(text) : text); };
    out_ << r.usn << ',' << (r.timestamp ? NtfsTimeText(*r.timestamp) : "") << ',' << r.reason << ','
         << field(ReasonsText(r, " ")) << ',' << field(NameText(r)) << ',' << MftRecordNumber(r.file_reference) << ','
         << MftSequence(r.file_reference) << ',' << MftRecordNumber(r.parent_reference) << ','
         << MftSequence(r.parent_reference) << ',' << (r.attributes ? std::to_string(*r.attributes) : "") << ','
         << r.major << '.' << r.minor << ',' << field(e.path) << ',' << e.path_state << "\r\n";
  }
  void End(const std::string&, const UsnJournalRead&, bool, const std::vector<UsnJournalError>&) override {}

 private:
  std::ostream& out_;
  bool terminal_;
};

class TableWriter final : public JournalWriter {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {
    out_ << "USN         Time                          File        Parent      Reasons  Name  Path\n";
  }
  void Event(const JournalEvent& e) override {
    const UsnRecord& r = *e.record;
    auto reference = [](uint64_t ref) { return std::to_string(MftRecordNumber(ref)) + "-" + std::to_string(MftSequence(ref)); };
    auto padded = [](std::string text, size_t width) { return text.size() < width ? text + std::string(width - text.size(), ' ') : text; };
    std::string time = r.timestamp ? NtfsTimeText(*r.timestamp) : "-";
    out_ << padded(std::to_string(r.usn), 11) << ' ' << padded(time, 29) << ' ' << padded(reference(r.file_reference), 11)
         << ' ' << padded(reference(r.parent_reference), 11) << ' ' << ShowableText(ReasonsText(r, "|")) << "  "
         << (r.name ? ShowableText(NameText(r)) : "-") << "  "
         << (e.path.empty() ? std::string("(") + e.path_state + ")" : ShowableText(e.path)) << "\n";
    ++count_;
  }
  void End(const std::string& location, const UsnJournalRead& read, bool complete,
           const std::vector<UsnJournalError>& errors) override {
    out_ << "\n" << ShowableText(location) << ": " << count_ << (count_ == 1 ? " event" : " events") << " listed of "
         << read.records << " records read";
    if (read.skipped) out_ << " (" << read.skipped << " sparse bytes at the start skipped)";
    out_ << "\n";
    for (const auto& e : errors) out_ << "Error: " << ShowableText(e.error) << "\n";
    if (!complete) out_ << "Incomplete: not every record of the journal could be read\n";
  }

 private:
  std::ostream& out_;
  uint64_t count_ = 0;
};

// What a record's reasons are in ECS: a file made, deleted, or changed.
Json EventTypes(uint32_t reason) {
  Json types = Json::array();
  if (reason & 0x100) types.push_back("creation");
  if (reason & 0x200) types.push_back("deletion");
  if (reason & ~0x80000300u || types.empty()) types.push_back("change");
  return types;
}

std::string ActionText(const UsnRecord& r) {
  std::string text;
  for (std::string name : UsnReasonNames(r.reason)) {
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += (text.empty() ? "" : ",") + name;
  }
  return text;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class JsonlWriter final : public JournalWriter {
 public:
  explicit JsonlWriter(std::ostream& out) : out_(out), host_(HostName()), started_ms_(NowMs()) {}
  void Event(const JournalEvent& e) override {
    const UsnRecord& r = *e.record;
    // The record's own time where it has one (to the millisecond), else when it was read.
    int64_t ms = r.timestamp ? (int64_t(*r.timestamp / 10000ULL) - 11644473600000LL) : NowMs();
    std::string at = EcsTime(ms);
    Json line;
    line["@timestamp"] = at.empty() ? EcsTime(NowMs()) : at;
    line["ecs"] = {{"version", "9.1.0"}};
    line["event"] = {{"kind", "event"},        {"category", {"file"}},        {"type", EventTypes(r.reason)},
                     {"module", "tessivar"},   {"dataset", kDatasetJournal}, {"action", ActionText(r)},
                     {"sequence", r.usn}};
    if (!host_.empty()) line["host"] = {{"name", host_}};
    Json file = Json::object();
    if (!e.path.empty()) file["path"] = e.path;
    if (r.name) file["name"] = NameText(r);
    file["inode"] = std::to_string(MftRecordNumber(r.file_reference));
    line["file"] = std::move(file);
    line["tessivar"] = {{"journal", EventJson(e)}};
    out_ << EcsLineText(line) << '\n';
  }
  void End(const std::string& location, const UsnJournalRead& read, bool complete,
           const std::vector<UsnJournalError>& errors) override {
    int64_t now = NowMs();
    Json line;
    line["@timestamp"] = EcsTime(now);
    line["ecs"] = {{"version", "9.1.0"}};
    line["event"] = {{"kind", "event"},           {"category", {"file"}}, {"type", {"info"}},
                     {"module", "tessivar"},      {"dataset", kDatasetScan},
                     {"outcome", complete ? "success" : "failure"}, {"start", EcsTime(started_ms_)},
                     {"end", EcsTime(now)},       {"duration", (now - started_ms_) * 1000000LL}};
    if (!host_.empty()) line["host"] = {{"name", host_}};
    line["tessivar"] = {{"location", location},
                        {"journal_records", read.records},
                        {"complete", complete},
                        {"errors", ErrorsJson(location, errors)}};
    out_ << EcsLineText(line) << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::string host_;
  int64_t started_ms_;
};

class BodyfileWriter final : public JournalWriter {
 public:
  explicit BodyfileWriter(std::ostream& out) : out_(out) {}
  void Event(const JournalEvent& e) override {
    const UsnRecord& r = *e.record;
    // The file's path where it still holds, else the record's own name; the reasons after it, so a
    // timeline says what happened. The time is the record's change time (ctime), 0 where it has none.
    std::string name = (e.path.empty() ? NameText(r) : e.path) + " ($UsnJrnl: " + ReasonsText(r, ",") + ")";
    int64_t seconds = r.timestamp ? FiletimeToUnix(*r.timestamp) : 0;
    out_ << "0|" << BodyfileName(name) << '|' << MftRecordNumber(r.file_reference) << "|r/rrwxrwxrwx|0|0|0|0|0|"
         << (seconds > 0 ? seconds : 0) << "|0\n";
  }
  void End(const std::string&, const UsnJournalRead&, bool, const std::vector<UsnJournalError>&) override {}

 private:
  std::ostream& out_;
};

}  // namespace

JournalEvent NameEvent(const UsnRecord& record, const MftNameIndex* index) {
  JournalEvent e;
  e.record = &record;
  // A 128-bit id with a high half is no file reference of NTFS.
  if (!index || record.file_id_high != 0) return e;
  switch (index->Match(record.file_reference)) {
    case RecordMatch::kCurrent:
      e.path = index->PathOf(MftRecordNumber(record.file_reference));
      e.path_state = e.path.empty() ? "unknown" : "current";
      break;
    case RecordMatch::kReused: e.path_state = "reused"; break;
    case RecordMatch::kUnknown: break;
  }
  return e;
}

std::unique_ptr<JournalWriter> MakeJournalWriter(JournalFormat format, std::ostream& out, bool terminal) {
  switch (format) {
    case JournalFormat::kJson: return std::make_unique<JsonWriter>(out, terminal);
    case JournalFormat::kCsv: return std::make_unique<CsvWriter>(out, terminal);
    case JournalFormat::kJsonl: return std::make_unique<JsonlWriter>(out);
    case JournalFormat::kBodyfile: return std::make_unique<BodyfileWriter>(out);
    case JournalFormat::kTable: break;
  }
  return std::make_unique<TableWriter>(out);
}

}  // namespace tessivar::cli
