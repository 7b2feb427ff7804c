#pragma once
// What the snapshot pane shows of the selected stream: the hex dump of its first 96 bytes, the
// size and level texts, the version details of an executable, and whether Run applies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/stream_address.h"

namespace tessivar {

inline constexpr size_t kSnapshotDumpBytes = 96;
inline constexpr size_t kVersionTextLimit = 255;  // the labels' 256-character fields
// The most of a stream read to find its version resource.
inline constexpr size_t kVersionImageLimit = 64u << 20;

// One dump line for 1 to 16 bytes at `offset`: " %.8xh:  ", "%.2X " per byte, blanks up to the
// column of "; ", then the bytes as characters (0x20-0x7E as themselves, others ".").
std::string HexDumpLine(std::string_view bytes, uint32_t offset);
// The dump lines of up to the first 96 bytes, 16 a line.
std::vector<std::string> HexDumpLines(std::string_view bytes);

// The list box entries: nothing when the size value isn't above 0 or the stream path is shorter
// than 3 characters; otherwise an empty first entry, then the lines of what could be read (none
// when the stream can't be opened or read). `address` may be null: the stream wasn't found.
std::vector<std::string> SnapshotDumpEntries(const StreamAddress* address, int64_t size_value,
                                             const std::string& stream_path);

// "1,234 B" shows as "1,234 Byte": blanks trimmed, the last character dropped, "Byte" added.
std::string SnapshotSizeText(const std::string& size_text);
// The level without its sort prefix: "A-Dangerous" shows as "Dangerous".
std::string SnapshotLevelText(const std::string& threat_level);

// "Executable (EXE)" or "Executable (DLL)", without regard to letter case.
bool ShowsVersionDetails(const std::string& content_type);
// "Executable (EXE)", "Executable (COM)" or "Executable (MSI)", without regard to letter case.
bool ShowsRunButton(const std::string& content_type);

// One string of the version resource of the PE image in the stream, cut to 255 bytes. False
// (with `value` empty) when there is no such string or no version resource.
bool GetFileVersionString(const StreamAddress& address, const std::string& name, std::string& value);

struct VersionDetails {
  std::string original_name;  // OriginalFilename, else InternalName
  std::string company;        // CompanyName
};
// "N/A" for both when both are empty, which is always so for other content types; when only one
// is empty, it stays empty.
VersionDetails SnapshotVersionDetails(const StreamAddress* address, const std::string& content_type);

}  // namespace tessivar
