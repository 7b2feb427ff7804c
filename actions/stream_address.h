#pragma once
// Where a listed stream lives: the source that listed it, the base file or folder, and the
// stream's name. Every action reaches the stream through this, never through "base:name" as a
// path of its own.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mounts.h"
#include "platform/stream_source.h"
#include "results/result_row.h"

namespace tessivar {

struct StreamAddress {
  StreamSource* source = nullptr;
  std::string base;  // the file or folder; a mount's root keeps its slash ("/mnt/x/")
  std::string name;  // the stream's name; it may hold ':' (NTFS allows it)
  // The stream path as the list shows it.
  std::string StreamPath() const { return base + ":" + name; }
};

// Every way a stream path splits into base and stream name, left to right: at each ':' of its
// last component (stream names may hold ':' too, and base names on other file systems may).
std::vector<std::pair<std::string, std::string>> SplitStreamPath(const std::string& stream_path);

// Of the addresses one stream path may mean, the one whose stream exists. When none exists, the
// first (the action then fails on its own); when two exist, or looking failed with a read error
// (damaged evidence, say), none, with `error` set.
std::optional<StreamAddress> PickExistingStream(const std::vector<StreamAddress>& candidates,
                                                std::string* error = nullptr);

// From a stream path as a scan prints it: "/mnt/x/dir/file:name", a root folder's streams as
// "/mnt/x/:name". The base is resolved (links and ".." in its folders) and must lie inside the
// mount whose source serves it: "/mnt/x:name" names nothing on a mount at /mnt/x. Empty, with
// `error` set, when the path can't name a stream, the base isn't there, or no source serves it.
std::optional<StreamAddress> ResolveStreamPath(const std::string& stream_path, SourceRegistry& sources,
                                               std::string* error = nullptr);

// A stream path inside a volume read directly ("/inner/path:name", the root's streams "/:name"),
// reached through `image`.
std::optional<StreamAddress> ResolveImageStreamPath(const std::string& stream_path, StreamSource& image,
                                                    std::string* error = nullptr);

// From a listed row: through the source that listed it (a mount's or an image's), by the base
// path and stream name the scan recorded. The row holds its source open: keep the row (a copy
// from the store will do) while the address is used. Empty when the row has no source.
std::optional<StreamAddress> AddressOfRow(const ResultRow& row, std::string* error = nullptr);

}  // namespace tessivar
