#include "analysis/modern_known_streams.h"

#include <optional>
#include <string_view>

#include "analysis/content_type.h"
#include "analysis/stream_layouts.h"
#include "analysis/threat_rating.h"
#include "analysis/zone_identifier.h"

namespace tessivar {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The whole stream when it is no larger than `limit`; empty when it is larger, can't be read or
// ends before its size.
std::optional<std::string> ReadWhole(StreamSource& source, const std::string& base, const std::string& name,
                                     int64_t size, size_t limit) {
  if (size < 0 || static_cast<uint64_t>(size) > limit) return std::nullopt;
  std::unique_ptr<StreamReader> reader = source.OpenStream(base, name);
  if (!reader) return std::nullopt;
  // One byte past the size tells a stream that grew from one that just fits.
  std::string content(static_cast<size_t>(size) + 1, '\0');
  size_t got = 0;
  while (got < content.size()) {
    ssize_t n = reader->Read(content.data() + got, content.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != static_cast<size_t>(size)) return std::nullopt;
  content.resize(got);
  return content;
}

// The name of a property set kept in a stream of its own ([MS-OLEPS] 2.23 "Property Set Stream
// and Storage Names"): 0x05, then "SummaryInformation", "DocumentSummaryInformation" or the
// set's FMTID in 26 characters of the alphabet a-z0-5.
bool IsPropertySetStreamName(std::string_view name) {
  if (name.size() < 2 || name[0] != '\x05') return false;
  std::string_view rest = name.substr(1);
  if (rest == "SummaryInformation" || rest == "DocumentSummaryInformation") return true;
  if (rest.size() != 26) return false;
  for (char c : rest) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '5'))) return false;
  }
  return true;
}

constexpr int64_t kSmartScreenLimit = 64;

// A few characters of plain ASCII text, as one byte each or as UTF-16LE (with or without BOM):
// nothing a program could be made of.
bool IsShortPlainText(std::string_view text) {
  if (text.empty() || text.size() > kSmartScreenLimit) return false;
  auto printable = [](char c) { return c >= 0x20 && c <= 0x7E; };
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    text.remove_prefix(2);
    if (text.empty() || text.size() % 2 != 0) return false;
  }
  bool wide = text.size() % 2 == 0 && text.size() >= 2 && text[1] == '\0';
  for (size_t i = 0; i < text.size(); ++i) {
    bool ok = wide ? (i % 2 == 1 ? text[i] == '\0' : printable(text[i])) : printable(text[i]);
    if (!ok) return false;
  }
  return true;
}

// The content typer's verdict: a stream whose type alone the threat rules rate above Normal (a
// program, an archive, a type its name contradicts) is never known, whatever its header says. It
// types the content the check already read, as the typer types a stream's head.
bool TypedAsThreat(std::string_view content, const std::string& name) {
  ContentType type;
  std::string extension = StreamExtension(name);
  TypeStreamHead(StreamHead::From(content), extension, type);
  return TypeRatedAboveNormal(type, extension);
}

}  // namespace

bool IsModernKnownStream(StreamSource& source, const std::string& base_path, const std::string& name,
                         int64_t size, std::string* type_text) {
  auto known = [type_text](const char* text) {
    if (type_text) *type_text = text;
    return true;
  };
  auto whole = [&](size_t limit) { return ReadWhole(source, base_path, name, size, limit); };
  const char* type = nullptr;
  std::optional<std::string> content;  // the whole stream, read once for its check and its type
  // Zone.Identifier, the Mark of the Web that Windows' Attachment Manager and the browsers write
  // on downloads ([MS-FSCC] 5.6.1 "Zone.Identifier Stream Name"; urlmon's IZoneIdentifier2 adds
  // LastWriterPackageFamilyName and AppDefinedZoneId). Since Windows 10 it carries HostUrl and
  // ReferrerUrl, so it outgrows the classic 50-byte limit: a record that holds nothing but the
  // record counts at any size up to the decoder's limit.
  if (IsZoneIdentifierName(name)) {
    content = whole(kZoneRecordLimit);
    if (content && IsPlainZoneRecord(*content)) type = "Text File";
  }
  // AFP_Resource, the resource fork macOS writes through file sharing ([MS-FSCC] 5.6.6
  // "Macintosh Supported Stream Names"; AFP_AfpInfo, its 60-byte companion, is in the classic table).
  else if (EqualsNoCase(name, "AFP_Resource")) {
    content = whole(kResourceForkCheckLimit);
    if (content && IsWholeResourceFork(*content)) type = "N/A";
  }
  // A property set that a program stored beside a file rather than inside it ([MS-OLEPS] 2.24.2
  // "Alternate Stream Binding"), as the Summary page of a file's properties does.
  else if (IsPropertySetStreamName(name)) {
    content = whole(kPropertySetCheckLimit);
    if (content && IsWholePropertySet(*content)) type = "N/A";
  }
  // SmartScreen, which Windows' SmartScreen check writes beside Zone.Identifier on a download it
  // looked at. Microsoft does not document it; it is seen as a few characters of text, so only a
  // short plain-text stream passes.
  else if (EqualsNoCase(name, "SmartScreen") && size > 0 && size <= kSmartScreenLimit) {
    content = whole(kSmartScreenLimit);
    if (content && IsShortPlainText(*content)) type = "Text File";
  }
  if (!type || TypedAsThreat(*content, name)) return false;
  return known(type);
}

}  // namespace tessivar
