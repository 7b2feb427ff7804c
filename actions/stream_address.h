#pragma once
// Where a listed stream lives: the source that listed it, the base file or folder, and the
// stream's name. Every action reaches the stream through this, never through "base:name" as a
// path of its own.

#include <optional>
#include <string>

#include "platform/mounts.h"
#include "platform/stream_source.h"
#include "results/result_row.h"

namespace tessivar {

struct StreamAddress {
  StreamSource* source = nullptr;
  std::string base;  // the file or folder; a mount's root keeps its slash ("/mnt/x/")
  std::string name;  // the stream's name, without colons
  // The stream path as the list shows it.
  std::string StreamPath() const { return base + ":" + name; }
};

// From a stream path as a scan prints it: "/mnt/x/dir/file:name", a root folder's streams as
// "/mnt/x/:name". The path splits at its last ":" (stream names hold none; base paths on other
// file systems may). Empty, with `error` set, when the path can't name a stream, the base isn't
// there, or no source serves it.
std::optional<StreamAddress> ResolveStreamPath(const std::string& stream_path, SourceRegistry& sources,
                                               std::string* error = nullptr);

// From a listed row, by the base path and stream name the scan recorded.
std::optional<StreamAddress> AddressOfRow(const ResultRow& row, SourceRegistry& sources,
                                          std::string* error = nullptr);

}  // namespace tessivar
