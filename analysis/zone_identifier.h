#pragma once
// What a Zone.Identifier stream says of where its file came from. The content comes from a
// scanned disk: the decoder reads at most kZoneRecordLimit bytes, never fails, and answers "not a
// zone record" for anything that isn't a small text file with a [ZoneTransfer] section and a
// numeric ZoneId.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream_source.h"
#include "results/showable_text.h"

namespace tessivar {

inline constexpr char kZoneIdentifierName[] = "Zone.Identifier";
// Larger content is not decoded: nothing vouches for what lies past this.
inline constexpr size_t kZoneRecordLimit = 64 * 1024;
// A longer line is no INI line a browser writes.
inline constexpr size_t kZoneLineLimit = 16 * 1024;

struct ZoneField {
  std::string key;
  std::string value;
  bool operator==(const ZoneField&) const = default;
};

struct ZoneRecord {
  int64_t zone_id = 0;
  std::string host_url;
  std::string referrer_url;
  std::string last_writer_package_family_name;
  std::string app_defined_zone_id;
  // Every other key of the section, in order, and repeats of the keys above (the first one
  // counts, as Windows reads it; the later ones are kept so nothing is hidden).
  std::vector<ZoneField> other;
};

// True for "Zone.Identifier" in any letter case.
bool IsZoneIdentifierName(std::string_view stream_name);

// Decodes the whole content of a Zone.Identifier stream: UTF-8 (with or without BOM) or UTF-16
// LE/BE with BOM, CRLF or LF lines. Empty when it is not a zone record.
std::optional<ZoneRecord> DecodeZoneIdentifier(std::string_view content);

// True when the content is a zone record and nothing else: blank lines, comments, one
// [ZoneTransfer] header and, below it, one line per key: the known keys in their own shapes
// (numbers; URLs with a scheme and no spaces, never data: URLs, or empty; a package family
// name) and a few other keys of letters, digits and '_'. Comments and other keys take at most
// kZoneFreeLines lines of at most kZoneFreeLineBytes each, so no payload fits beside the record.
bool IsPlainZoneRecord(std::string_view content);
inline constexpr size_t kZoneFreeLines = 8;
inline constexpr size_t kZoneFreeLineBytes = 256;

// "Local machine", "Local intranet", "Trusted sites", "Internet", "Restricted sites" for 0 to 4;
// the number as text for any other.
std::string ZoneName(int64_t zone_id);

// Reads and decodes the stream `name` of `base`; empty when it can't be read or isn't a record.
std::optional<ZoneRecord> ReadZoneRecord(StreamSource& source, const std::string& base, const std::string& name);

// The snapshot pane's line: "Came from: Internet, https://host/file" (the host URL, else the
// referrer URL, else the zone alone), with the URL made showable.
std::string ZoneOriginLine(const ZoneRecord& record);

}  // namespace tessivar
