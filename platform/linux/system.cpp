/*
 * Wraps Linux calls for paths, folder walks, memory and thread limits, detached threads, date
 * texts and device queries. The functions share no variables; where one reports failure, it does
 * so with false, an empty string or an empty optional. ListDirectory turns errno codes into words
 * through ErrorText, and the address-space limit of the process steers both the allocator's arena
 * count and the number of threads the limit leaves room for.
 */
#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <memory>
#include <optional>

namespace tessivar {

bool IsDirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ListDirectory(const std::string& folder,
                   const std::function<bool(const std::string&, EntryKind)>& visit, std::string* error) {
  // Returns false in every case, so an error path can set the text and leave in one statement;
  // `error` may be null.
  auto fail = [error](int code) {
    if (error) *error = ErrorText(code);
    return false;
  };
  // O_NOATIME keeps the walk from changing the folder's access time. The kernel refuses it with
  // EPERM to callers who neither own the folder nor are privileged, hence the second try without
  // it.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // Closed however the listing ends, also when `visit` throws (memory running out mid-walk).
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
  if (!dir) {
    // Saved first because close may overwrite errno. The descriptor is closed by hand here: with a
    // null DIR the unique_ptr runs no deleter.
    int code = errno;
    close(fd);
    return fail(code);
  }
  for (;;) {
    errno = 0;  // readdir says "end" and "failed" alike with null; only errno tells them apart
    dirent* entry = readdir(dir.get());
    if (!entry) {
      int code = errno;
      return code == 0 ? true : fail(code);
    }
    const char* name = entry->d_name;
    // Skips exactly "." and ".."; names such as ".hidden" or "..a" still reach `visit`.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    // Some file systems leave d_type unset, so the entry itself is asked. A link to a folder
    // counts as kOther, and so does an entry whose stat fails.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    // A false from `visit` ends the walk early, which still counts as success.
    if (!visit(name, type == DT_DIR ? EntryKind::kFolder : EntryKind::kOther)) break;
  }
  return true;
}

bool PathExists(const std::string& path) {
  // lstat looks at the link itself, so a dangling link exists here, while IsDirectoryExists
  // follows links.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool CreateFolderTree(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Makes one level per slash: "/a/b" tries "/a", then, with `slash` at npos, the whole path.
  // Levels already present answer EEXIST and keep their mode.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back when a plain file holds the name, so the result is checked to be a
  // folder.
  return IsDirectoryExists(path);
}

bool IsSameFileAs(const std::string& path, int fd) {
  // Device and inode numbers together identify a file; an inode number alone repeats across file
  // systems.
  struct stat by_path {}, by_fd {};
  return stat(path.c_str(), &by_path) == 0 && fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

std::string ErrorText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);  // the GNU form returns the text
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed here; failure gives an
  // empty string.
  char* real = realpath(path.c_str(), nullptr);
  std::string resolved = real ? real : "";
  std::free(real);
  return resolved;
}

bool IsFileOrBlockDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// AT_EACCESS checks with the effective user and group, those an open would use, not the real ones.
bool IsReadable(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<uint64_t> AvailableMemoryKb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Drops the rest of the line (the unit), so that the next key starts at a new line.
    std::getline(in, unit);
    if (key == "MemAvailable:") return value;
  }
  return std::nullopt;
}

namespace {
void* RunThread(void* arg) {
  // Takes over the heap object from StartDetachedThread and deletes it once the work is done.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}
}  // namespace

namespace {
std::optional<uint64_t> AddressSpaceLimit() {
  rlimit limit{};
  // Reads the soft limit, the one in force; no limit and a failed query look the same to callers.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return uint64_t(limit.rlim_cur);
}
}  // namespace

void LimitAllocatorArenas() {
  // Scanning threads mostly wait on the disk: two arenas are enough for them, and under a limit
  // the space of a second one is better left to the scan.
  mallopt(M_ARENA_MAX, AddressSpaceLimit() ? 1 : 2);
}

uint32_t ThreadsWithinAddressSpace(size_t stack_size) {
  std::optional<uint64_t> limit = AddressSpaceLimit();
  // UINT32_MAX means no bound; the zero check also keeps the division below from dividing by zero.
  if (!limit || stack_size == 0) return UINT32_MAX;
  // Grants stacks a quarter of the limit: 4 GiB with 1 MiB stacks gives 1024 threads. A limit
  // under four stacks gives 0, which callers must expect.
  return static_cast<uint32_t>(std::min<uint64_t>(*limit / 4 / stack_size, UINT32_MAX));
}

bool StartDetachedThread(std::function<void()> work, size_t stack_size) {
  // The work must outlive this call, since the new thread may start after it returns; hence the
  // heap copy.
  auto* heap_work = new std::function<void()>(std::move(work));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, RunThread, heap_work);
  pthread_attr_destroy(&attr);
  // No thread started, so RunThread won't free the work and it is deleted here.
  if (rc != 0) {
    delete heap_work;
    return false;
  }
  return true;
}

std::string LocalDateText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local {};
  if (!localtime_r(&t, &local)) return {};
  char text[64];
  // Day, month, year with zero padding, as in 05-03-2024; tm_mon counts from 0 and tm_year from
  // 1900.
  std::snprintf(text, sizeof text, "%2.2d-%2.2d-%2.2d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  return text;
}

std::string UtcTimestampText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc {};
  if (!gmtime_r(&t, &utc)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so that a name cut to fit still ends in NUL.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

uint64_t TickCountMs() {
  using namespace std::chrono;
  // The steady clock never goes back when the system time is set; only differences between two
  // values mean anything.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsRemovableBlockDevice(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  char sys[128];
  // st_rdev is the number of the device this node stands for; st_dev would be that of the file
  // system holding the node.
  std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
  // A USB disk may call itself fixed; its place on the bus tells.
  if (RealPath(sys).find("/usb") != std::string::npos) return true;
  // A partition's own folder has no "removable": ask its disk, one level up.
  for (const char* rel : {"removable", "../removable"}) {
    std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/%s", major(st.st_rdev), minor(st.st_rdev), rel);
    std::ifstream in(sys);
    int flag = 0;
    // The first flag that can be read decides, so the parent is asked only when the device has
    // none of its own.
    if (in >> flag) return flag != 0;
  }
  return false;
}

}  // namespace tessivar
