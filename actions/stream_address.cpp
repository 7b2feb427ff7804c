#include "actions/stream_address.h"

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace tessivar {

namespace {

std::optional<StreamAddress> Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

// The base with the folders above it resolved, the last component itself not followed: what
// "base:name" or an attribute call on the base really reaches. Empty when a folder is missing.
std::optional<std::string> ResolvedBase(const std::string& base) {
  if (base.back() == '/') {  // a folder named with its slash: its own streams ("/mnt/x/:name")
    std::string text = RealPath(base);
    if (text.empty()) return std::nullopt;
    return text == "/" ? text : text + "/";
  }
  size_t slash = base.rfind('/');
  std::string leaf = base.substr(slash + 1);
  if (leaf == "." || leaf == "..") return std::nullopt;
  std::string text = RealPath(slash == 0 ? "/" : base.substr(0, slash));
  if (text.empty()) return std::nullopt;
  return (text == "/" ? text : text + "/") + leaf;
}

std::optional<StreamAddress> Address(const std::string& given_base, std::string name, SourceRegistry& sources,
                                     std::string* error) {
  if (given_base.empty() || given_base[0] != '/') return Fail(error, "not an absolute stream path");
  if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return Fail(error, "no stream name after the ':'");
  std::optional<std::string> resolved = ResolvedBase(given_base);
  if (!resolved || !PathExists(*resolved))
    return Fail(error, given_base + ": no such file or folder");
  std::string base = *resolved;
  StreamSource* source = sources.SourceFor(base);
  if (!source) return Fail(error, base + ": its file system holds no named streams");
  if (source->Kind() == SourceKind::kNtfs3gWindows) {
    // "base:name" is looked up in the base's folder: for a mount point that is the file system
    // below the mount, where "disk:name" is an ordinary file.
    if (sources.IsMountPoint(base))
      return Fail(error, base + " is a mount point: its own streams are " + base + "/:" + name);
    // ntfs-3g cuts "base:name" at the first colon below the mount: another colon would point at a
    // different stream.
    const MountEntry* mount = sources.MountOf(base);
    size_t below = mount && mount->mount_point != "/" ? mount->mount_point.size() : 0;
    if (base.find(':', below) != std::string::npos)
      return Fail(error, base + ": a name with ':' can't be reached through the windows stream interface");
  }
  return StreamAddress{source, std::move(base), std::move(name)};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SplitStreamPath(const std::string& stream_path) {
  std::vector<std::pair<std::string, std::string>> splits;
  size_t slash = stream_path.rfind('/');
  size_t from = slash == std::string::npos ? 0 : slash + 1;
  for (size_t colon = stream_path.find(':', from); colon != std::string::npos;
       colon = stream_path.find(':', colon + 1)) {
    splits.emplace_back(stream_path.substr(0, colon), stream_path.substr(colon + 1));
  }
  return splits;
}

std::optional<StreamAddress> PickExistingStream(const std::vector<StreamAddress>& candidates, std::string* error) {
  const StreamAddress* found = nullptr;
  // A look that failed reading, not finding: said now, since a second look may only say "not there".
  std::string unreadable;
  for (const auto& c : candidates) {
    OpError why;
    if (!c.source || !c.source->StreamSize(c.base, c.name, &why)) {
      if (why.code == EIO && unreadable.empty()) unreadable = why.message.empty() ? std::strerror(EIO) : why.message;
      continue;
    }
    if (found) {
      return Fail(error, "ambiguous: both " + found->base + " has a stream '" + found->name + "' and " + c.base +
                             " has a stream '" + c.name + "'");
    }
    found = &c;
  }
  if (found) return *found;
  if (candidates.empty()) return Fail(error, "not a stream path (no ':')");
  if (!unreadable.empty()) return Fail(error, unreadable);
  return candidates.front();
}

std::optional<StreamAddress> ResolveStreamPath(const std::string& stream_path, SourceRegistry& sources,
                                               std::string* error) {
  std::vector<StreamAddress> candidates;
  std::string first_error = "not a stream path (no ':')";
  for (auto& [base, name] : SplitStreamPath(stream_path)) {
    std::string why;
    auto address = Address(base, name, sources, &why);
    if (address) {
      candidates.push_back(std::move(*address));
    } else if (candidates.empty() && first_error.rfind("not a stream", 0) == 0) {
      first_error = why;
    }
  }
  if (candidates.empty()) return Fail(error, first_error);
  return PickExistingStream(candidates, error);
}

std::optional<StreamAddress> ResolveImageStreamPath(const std::string& stream_path, StreamSource& image,
                                                    std::string* error) {
  std::vector<StreamAddress> candidates;
  for (auto& [base, name] : SplitStreamPath(stream_path))
    if (!base.empty() && base[0] == '/' && !name.empty()) candidates.push_back({&image, base, name});
  if (candidates.empty())
    return Fail(error, "'" + stream_path + "' names no stream inside the image (use /path/in/volume:name)");
  return PickExistingStream(candidates, error);
}

std::optional<StreamAddress> AddressOfRow(const ResultRow& row, std::string* error) {
  if (!row.source || !row.base) return Fail(error, row.StreamPath() + ": no source for this row");
  return StreamAddress{row.source.get(), *row.base, row.name};
}

}  // namespace tessivar
