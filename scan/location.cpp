#include "scan/location.h"

#include "platform/system.h"

namespace tessivar {

namespace {

bool HoldsStreams(SourceKind kind) { return kind != SourceKind::kNone; }

bool StrictlyBelow(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder == "/" || path[folder.size()] == '/';
}

}  // namespace

std::string InsideVolume(const std::string& mount_point, const std::string& root, const std::string& path) {
  std::string rest = mount_point == "/" ? path
                     : path.compare(0, mount_point.size(), mount_point) == 0 ? path.substr(mount_point.size())
                                                                             : path;
  if (rest.empty()) rest.assign(1, '/');  // not a literal: GCC 12 sees a false -Wrestrict
  if (root.empty() || root == "/") return rest;
  return rest == "/" ? root : root + rest;
}

ResolvedLocation ResolveLocation(const std::string& location, SourceRegistry& sources) {
  ResolvedLocation where;
  where.given = location;
  where.real = RealPath(location);
  if (where.real.empty()) where.real = location;
  const MountEntry* mount = sources.MountOf(where.real);
  if (!mount) return where;
  where.mount = *mount;
  where.kind = sources.KindOf(*mount);
  where.inside = InsideVolume(*mount, where.real);
  where.loop = ReadLoopFacts(mount->source);
  return where;
}

std::string CheckScanLocation(const ResolvedLocation& where) {
  const std::string& location = where.given;
  if (location.size() < 2 && location != "/") return kMsgInvalidLocation;
  if (location.empty() || location[0] != '/') return kMsgInvalidLocation;
  if (!IsDirectoryExists(location)) return kMsgFolderMissing;
  if (!HoldsStreams(where.kind)) return kMsgNoStreamSupport;
  return {};
}

std::string CheckScanLocation(const std::string& location, SourceRegistry& sources) {
  return CheckScanLocation(ResolveLocation(location, sources));
}

bool IsNTFSDrive(const std::string& path, SourceRegistry& sources) {
  std::string resolved = RealPath(path);
  if (resolved.empty()) resolved = path;
  const MountEntry* mount = sources.MountOf(resolved);
  return mount && HoldsStreams(sources.KindOf(*mount));
}

std::vector<std::string> MountsBelow(const std::string& folder, const SourceRegistry& sources) {
  std::vector<std::string> below;
  for (const auto& m : sources.mounts()) {
    if (!StrictlyBelow(m.mount_point, folder) || sources.MountOf(m.mount_point) != &m) continue;
    below.push_back(m.mount_point);
  }
  return below;
}

}  // namespace tessivar
