/*
 * Keeps a private per-user temporary folder: works out its path, creates it, puts new files in it
 * and deletes it with its content. The path is computed anew from the environment on each call, so
 * changing those variables between calls points to another folder. Files are created and entries
 * removed relative to an open folder descriptor, so a path swapped meanwhile can't redirect that
 * work. SecureRandom32 stands apart and draws from the kernel's random source.
 */
#include "platform/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessivar {

namespace {

// Accepts a null `path`, as getenv returns for an unset variable.
bool IsAbsoluteFolder(const char* path) {
  struct stat st {};
  return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the folder only when it is a real folder, ours, and closed to everybody else.
int OpenCheckedFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Checks the open descriptor, so the folder examined is the one returned. Any group or other bit
  // refuses it: 0700 passes, 0750 leaves 050 and fails.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Empties the folder open at `fd` without following any link; `depth` bounds hostile nesting.
bool EmptyFolder(int fd, int depth) {
  if (depth > 64) return false;
  // closedir closes the descriptor it was given, while `fd` belongs to the caller and is still
  // used for the entries, so the listing runs on a duplicate.
  int list_fd = dup(fd);
  if (list_fd < 0) return false;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return false;
  }
  bool all_gone = true;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // One stubborn entry doesn't stop the loop: the rest is still removed, and the result tells
      // that something stayed.
      all_gone = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes this fail if the folder was replaced by a link after the check above.
      int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        all_gone = false;
        continue;
      }
      bool emptied = EmptyFolder(child, depth + 1);
      close(child);
      // AT_REMOVEDIR removes only an empty folder, so the content has to go first.
      if (!emptied || unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) all_gone = false;
    } else if (unlinkat(fd, name.c_str(), 0) != 0) {
      all_gone = false;
    }
  }
  closedir(dir);
  return all_gone;
}

}  // namespace

std::string TempFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // This base gets no user number in the name, unlike the shared ones below.
  if (IsAbsoluteFolder(runtime)) return std::string(runtime) + "/" + kTempFolderName;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = IsAbsoluteFolder(tmp) ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Avoids a double slash: for user 1000, "/" gives "/" + name + "-1000", and "/var/tmp/" gives
  // "/var/tmp/" + name + "-1000".
  if (base == "/") base.clear();
  return base + "/" + kTempFolderName + "-" + std::to_string(geteuid());
}

bool EnsureTempFolder() {
  std::string path = TempFolderPath();
  // An existing entry is accepted here only to be judged by OpenCheckedFolder.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = OpenCheckedFolder(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int CreateTempFolderFile(const std::string& name, std::string* full_path) {
  // The name must be a single path component, or openat could reach outside the folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return -1;
  }
  std::string folder = TempFolderPath();
  if (!EnsureTempFolder()) return -1;
  int dir_fd = OpenCheckedFolder(folder);
  if (dir_fd < 0) return -1;
  int fd = -1;
  // The second round serves the case where the first found the name taken and removed the entry.
  // O_EXCL ensures that the descriptor belongs to a newly made file.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      // The same number was drawn before: the new copy replaces the old entry, whatever it was.
      struct stat st {};
      int flags = fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
      // A folder that isn't empty can't be removed this way, and the call then returns -1.
      if (unlinkat(dir_fd, name.c_str(), flags) != 0) break;
    } else if (fd < 0) {
      break;
    }
  }
  close(dir_fd);
  // `full_path` is set only on success; the caller owns the returned descriptor and must close it.
  if (fd >= 0 && full_path) *full_path = folder + "/" + name;
  return fd;
}

bool DeleteTempFolder() {
  std::string path = TempFolderPath();
  struct stat st {};
  // A folder that doesn't exist counts as deleted.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  // Only the owner is checked, not the mode, so a folder whose permissions were loosened can still
  // be deleted.
  if (fstat(fd, &opened) != 0 || opened.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  bool emptied = EmptyFolder(fd, 0);
  close(fd);
  return emptied && rmdir(path.c_str()) == 0;
}

uint32_t SecureRandom32() {
  uint32_t value = 0;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    // getrandom may be interrupted by a signal, so the loop goes on until all four bytes are
    // filled.
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace tessivar
