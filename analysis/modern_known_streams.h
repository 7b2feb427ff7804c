#pragma once
// Named streams that Windows 10/11 and widely used programs attach in normal use, beyond the
// classic known-stream table, each with the check of size or content that keeps it harmless.
// Consulted only when the scan setting ModernKnownStreams is on.

#include <cstdint>
#include <string>

#include "platform/stream_source.h"

namespace tessivar {

// True when the stream matches a row of the modern list: its name, and a check of its whole
// content (read once, up to each row's limit) that leaves room for nothing but what the row
// names; never when the content typer gives it a type the threat rules rate above Normal.
// `type_text`, when given, receives the row's type text.
bool IsModernKnownStream(StreamSource& source, const std::string& base_path, const std::string& name,
                         int64_t size, std::string* type_text);

}  // namespace tessivar
