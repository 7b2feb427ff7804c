#include "actions/stream_address.h"

#include <filesystem>
#include <system_error>

namespace tessivar {

namespace {

std::optional<StreamAddress> Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

std::optional<StreamAddress> Address(std::string base, std::string name, SourceRegistry& sources,
                                     std::string* error) {
  if (base.empty() || base[0] != '/') return Fail(error, "not an absolute stream path");
  if (name.empty() || name.find_first_of(std::string("/:\0", 3)) != std::string::npos)
    return Fail(error, "no stream name after the last ':'");
  std::error_code ec;
  auto status = std::filesystem::symlink_status(base, ec);
  if (ec || !std::filesystem::exists(status)) return Fail(error, base + ": no such file or folder");
  StreamSource* source = sources.SourceFor(base);
  if (!source) return Fail(error, base + ": its file system holds no named streams");
  if (source->Kind() == SourceKind::kNtfs3gWindows) {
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

std::optional<StreamAddress> ResolveStreamPath(const std::string& stream_path, SourceRegistry& sources,
                                               std::string* error) {
  size_t colon = stream_path.rfind(':');
  if (colon == std::string::npos) return Fail(error, "not a stream path (no ':')");
  return Address(stream_path.substr(0, colon), stream_path.substr(colon + 1), sources, error);
}

std::optional<StreamAddress> AddressOfRow(const ResultRow& row, SourceRegistry& sources, std::string* error) {
  return Address(row.base_path, row.cells[kColStreamName], sources, error);
}

}  // namespace tessivar
