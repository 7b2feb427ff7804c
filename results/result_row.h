#pragma once
// One row of the result table: a typed record of one listed stream, with an id that stays the same
// while the row exists. The eleven text cells (seven shown, four hidden) are made from the record
// whenever a view asks; nothing parses them back.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream_source.h"
#include "results/threat_level.h"

namespace tessivar {

struct ZoneOrigin;  // analysis/zone_origin.h

using RowId = uint64_t;
inline constexpr RowId kNoRow = 0;  // never given to a row

enum Column : int {
  kColStreamName = 0,
  kColSize = 1,
  kColContentType = 2,
  kColThreatInfo = 3,
  kColBaseType = 4,
  kColFileDate = 5,
  kColStreamPath = 6,
  kColThreatLevel = 7,   // hidden: "A-Dangerous" ... "Z-Normal", the sort key of column 3
  kColExtensions = 8,    // hidden: the content type's extension list
  kColBackColor = 9,     // hidden: background colour, decimal
  kColTextColor = 10,    // hidden: text colour, decimal
  kColumnCount = 11,
};

// What analysis decides about a row; applied whole, in one step.
struct RowVerdict {
  std::string content_type;  // "" until typed
  std::string extensions;    // the content type's extension list
  std::string message;       // the threat information
  std::optional<ThreatLevel> level;  // empty until rated
  int icon = -1;             // index into the content-type icons
  int32_t back_color = -1;   // 0x00BBGGRR; -1 when unset
  int32_t text_color = -1;
};

struct ResultRow {
  RowId id = kNoRow;  // given by the store
  // The source that listed the stream; shared, so an image stays open while its rows exist.
  std::shared_ptr<StreamSource> source;
  // The base file or folder, shared by all streams of that base: a path is held once.
  std::shared_ptr<const std::string> base;
  std::string name;                 // the stream's name
  std::optional<int64_t> size;      // empty when the source could not tell
  std::optional<int64_t> created;   // the base's creation time, Unix seconds; empty when unknown
  // The base's other times, Unix seconds; empty when unknown.
  std::optional<int64_t> modified, accessed, changed;
  // The 100 ns steps past each second above, where the source keeps them (NTFS does).
  uint32_t created_ticks = 0, modified_ticks = 0, accessed_ticks = 0, changed_ticks = 0;
  int64_t found_ms = 0;             // when the scan listed the stream, Unix milliseconds
  bool is_folder = false;
  RowVerdict verdict;
  // Set for a Zone.Identifier stream: what it says and its base file's creation time and size.
  std::shared_ptr<const ZoneOrigin> zone;
  // The YARA rules that matched the stream's content, each once; empty without rules or a match.
  std::vector<std::string> yara_matches;

  const std::string& BasePath() const;
  // "base:name", as every output prints it and the stream commands take it.
  std::string StreamPath() const { return BasePath() + ":" + name; }
};

// The partition of a disk image the row's stream is in; 0 when it comes from no partition table.
int PartitionOf(const ResultRow& row);

// "(partition N) " before a path in a partition, nothing otherwise.
std::string PartitionPrefix(int partition);

// One text cell, exactly as the table, CSV, JSON and the report show it.
std::string CellText(const ResultRow& row, int column);
std::array<std::string, kColumnCount> CellsOf(const ResultRow& row);
// The stream path as the window and the report show it: a row from a partition of a disk image
// says which, "(partition 2) /a.txt:hidden"; the stream commands take the path and --partition.
// "(shadow copy 2019-06-04 23:43) " for a row read from a shadow copy store; empty otherwise.
std::string ShadowPrefix(const ResultRow& row);
std::string DisplayStreamPath(const ResultRow& row);
// Where a row read from its file record alone comes from (a deleted file, a copied $MFT); empty
// for every other row.
std::optional<RecordOrigin> OriginOfRow(const ResultRow& row);
// "(deleted) " before the path of a deleted file's stream; empty otherwise.
std::string DeletedPrefix(const ResultRow& row);

// "%d B" below 1000 bytes, else "<s/1000>,<s%1000 in three digits> B".
std::string FormatSizeText(int64_t size);

// Rule names in the order given, `separator` between them: "a, b" for people, "a;b" in a CSV field.
std::string JoinRuleNames(const std::vector<std::string>& rules, const char* separator);

}  // namespace tessivar
