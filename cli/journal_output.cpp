#include "cli/journal_output.h"

#include <chrono>
#include <cstdio>

#include "cli/bodyfile_output.h"
#include "cli/ecs_fields.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_image.h"
#include "platform/system.h"
#include "results/showable_text.h"

namespace tessivar::cli {

namespace {

std::string NameText(const UsnRecord& r) { return r.name ? ImageStreamNameText(*r.name) : std::string(); }

std::string ReasonsText(const UsnRecord& r, const char* between) {
  std::string text;
  for (const auto& name : UsnReasonNames(r.reason)) text += (text.empty() ? "" : between) + name;
  return text;
}

// A JSON string: quotes, backslashes and control characters escaped, and U+2028, U+2029 and U+0085
// too, so a line reader that splits at them sees one record a line. `ascii`: every other non-ASCII
// character as \uXXXX (surrogate pairs past U+FFFF), so nothing reaches a terminal as it is. The
// text is UTF-8 (names come through ImageStreamNameText); a byte that isn't becomes U+FFFD.
void AppendJsonString(std::string& out, const std::string& text, bool ascii) {
  auto escape = [&out](uint32_t unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
  };
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') out += '\\', out += char(c);
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7F) escape(c);
      else out += char(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence, checked.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    uint32_t cp = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = cp << 6 | (next & 0x3F);
    }
    if (valid) valid = cp >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u) && cp <= 0x10FFFF &&
                       (cp < 0xD800 || cp > 0xDFFF);
    if (!valid) {
      out += ascii ? "\\ufffd" : "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029 || cp == 0x85) {
      escape(cp);
    } else if (!ascii) {
      out.append(text, i, length);
    } else if (cp >= 0x10000) {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      escape(cp);
    }
    i += length;
  }
  out += '"';
}

// One record's fields as one JSON object on one line, in the order the document gives them.
void AppendEventJson(std::string& out, const JournalEvent& e, bool ascii) {
  const UsnRecord& r = *e.record;
  auto key = [&out](const char* name) { out += '"', out += name, out += "\": "; };
  auto number = [&out](uint64_t n) { out += std::to_string(n); };
  auto text_or_null = [&](bool known, const std::string& text) {
    if (known) AppendJsonString(out, text, ascii);
    else out += "null";
  };
  out += '{';
  key("usn"), out += std::to_string(r.usn), out += ", ";
  std::string time = r.timestamp ? NtfsTimeText(*r.timestamp) : std::string();
  key("time"), text_or_null(!time.empty(), time), out += ", ";
  key("reason"), number(r.reason), out += ", ";
  key("reasons"), out += '[';
  bool first = true;
  for (const auto& name : UsnReasonNames(r.reason)) {
    if (!first) out += ", ";
    first = false;
    AppendJsonString(out, name, ascii);
  }
  out += "], ";
  key("name"), text_or_null(r.name.has_value(), NameText(r)), out += ", ";
  key("file_record"), number(MftRecordNumber(r.file_reference)), out += ", ";
  key("file_sequence"), number(MftSequence(r.file_reference)), out += ", ";
  key("parent_record"), number(MftRecordNumber(r.parent_reference)), out += ", ";
  key("parent_sequence"), number(MftSequence(r.parent_reference)), out += ", ";
  key("attributes");
  if (r.attributes) number(*r.attributes);
  else out += "null";
  out += ", ";
  key("version"), out += '"', number(r.major), out += '.', number(r.minor), out += "\", ";
  key("path"), text_or_null(!e.path.empty(), e.path), out += ", ";
  key("path_state"), out += '"', out += e.path_state, out += "\"}";
}

void AppendErrorsJson(std::string& out, const std::string& location, const std::vector<UsnJournalError>& errors,
                      bool ascii) {
  out += '[';
  for (size_t i = 0; i < errors.size(); ++i) {
    out += i ? ", {\"path\": " : "{\"path\": ";
    AppendJsonString(out, location, ascii);
    out += ", \"error\": ";
    AppendJsonString(out, errors[i].error, ascii);
    out += '}';
  }
  out += ']';
}

class JsonWriter final : public JournalWriter {
 public:
  JsonWriter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Event(const JournalEvent& e) override {
    line_.assign(count_++ ? ",\n    " : "{\n  \"events\": [\n    ");
    AppendEventJson(line_, e, terminal_);
    out_ << line_;
  }
  void End(const std::string& location, const UsnJournalRead&, bool complete,
           const std::vector<UsnJournalError>& errors) override {
    std::string tail = count_ ? "\n  ],\n" : "{\n  \"events\": [],\n";
    tail += std::string("  \"complete\": ") + (complete ? "true" : "false") + ",\n  \"errors\": ";
    AppendErrorsJson(tail, location, errors, terminal_);
    out_ << tail << "\n}\n";
  }

 private:
  std::ostream& out_;
  bool terminal_;
  uint64_t count_ = 0;
  std::string line_;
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

// What a record's reasons are in ECS, as the items of event.type: a file made, deleted, or changed.
std::string EventTypes(uint32_t reason) {
  std::string types;
  if (reason & 0x100) types += "\"creation\"";
  if (reason & 0x200) types += std::string(types.empty() ? "" : ",") + "\"deletion\"";
  if (reason & ~0x80000300u || types.empty()) types += std::string(types.empty() ? "" : ",") + "\"change\"";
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
    std::string at = r.timestamp ? EcsTime(int64_t(*r.timestamp / 10000ULL) - 11644473600000LL) : std::string();
    line_ = "{\"@timestamp\":\"" + (at.empty() ? EcsTime(NowMs()) : at) +
            "\",\"ecs\":{\"version\":\"9.1.0\"},\"event\":{\"kind\":\"event\",\"category\":[\"file\"],\"type\":[";
    line_ += EventTypes(r.reason);
    line_ += "],\"module\":\"tessivar\",\"dataset\":\"";
    line_ += kDatasetJournal;
    line_ += "\",\"action\":";
    AppendJsonString(line_, ActionText(r), false);
    line_ += ",\"sequence\":" + std::to_string(r.usn) + "}";
    if (!host_.empty()) line_ += ",\"host\":{\"name\":", AppendJsonString(line_, host_, false), line_ += "}";
    line_ += ",\"file\":{";
    if (!e.path.empty()) line_ += "\"path\":", AppendJsonString(line_, e.path, false), line_ += ",";
    if (r.name) line_ += "\"name\":", AppendJsonString(line_, NameText(r), false), line_ += ",";
    line_ += "\"inode\":\"" + std::to_string(MftRecordNumber(r.file_reference)) + "\"},\"tessivar\":{\"journal\":";
    AppendEventJson(line_, e, false);
    line_ += "}}\n";
    out_ << line_;
  }
  void End(const std::string& location, const UsnJournalRead& read, bool complete,
           const std::vector<UsnJournalError>& errors) override {
    int64_t now = NowMs();
    std::string line = "{\"@timestamp\":\"" + EcsTime(now) +
                       "\",\"ecs\":{\"version\":\"9.1.0\"},\"event\":{\"kind\":\"event\",\"category\":[\"file\"],"
                       "\"type\":[\"info\"],\"module\":\"tessivar\",\"dataset\":\"" +
                       kDatasetScan + "\",\"outcome\":\"" + (complete ? "success" : "failure") + "\",\"start\":\"" +
                       EcsTime(started_ms_) + "\",\"end\":\"" + EcsTime(now) +
                       "\",\"duration\":" + std::to_string((now - started_ms_) * 1000000LL) + "}";
    if (!host_.empty()) line += ",\"host\":{\"name\":", AppendJsonString(line, host_, false), line += "}";
    line += ",\"tessivar\":{\"location\":";
    AppendJsonString(line, location, false);
    line += ",\"journal_records\":" + std::to_string(read.records) + ",\"complete\":" + (complete ? "true" : "false") +
            ",\"errors\":";
    AppendErrorsJson(line, location, errors, false);
    out_ << line << "}}\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::string host_;
  int64_t started_ms_;
  std::string line_;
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
