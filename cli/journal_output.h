#pragma once
// What `journal` prints of the change journal's records: a table, one JSON document, CSV, JSON
// Lines (Elastic Common Schema) or The Sleuth Kit's body format. Each record is written as it is
// read, so a large journal never waits in memory.

#include <memory>
#include <ostream>
#include <string>

#include "ntfs/mft_name_index.h"
#include "ntfs/usn_journal.h"

namespace tessivar::cli {

enum class JournalFormat { kTable, kJson, kCsv, kJsonl, kBodyfile };

// One record as it is listed: the path of its file where the record still holds that file.
struct JournalEvent {
  const UsnRecord* record = nullptr;
  std::string path;        // empty unless `path_state` is "current"
  const char* path_state = "unknown";  // "current", "reused" or "unknown"
};

// The path and its state for a record's file, from the $MFT as it is now (none: "unknown").
JournalEvent NameEvent(const UsnRecord& record, const MftNameIndex* index);

class JournalWriter {
 public:
  virtual ~JournalWriter() = default;
  virtual void Event(const JournalEvent& event) = 0;
  // `errors`: the read's error items; `complete`: nothing was left unread.
  virtual void End(const std::string& location, const UsnJournalRead& read, bool complete,
                   const std::vector<UsnJournalError>& errors) = 0;
};

// `terminal`: text from the disk made showable (the JSON written in ASCII).
std::unique_ptr<JournalWriter> MakeJournalWriter(JournalFormat format, std::ostream& out, bool terminal);

}  // namespace tessivar::cli
