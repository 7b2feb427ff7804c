#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/safe_files.h"
#include "platform/temp_folder.h"

namespace tessivar {

namespace {

// An unnamed file in the private temporary folder that holds the copy until it is whole.
int CreateSpool() {
  if (!EnsureTempFolder()) return -1;
  int fd = open(TempFolderPath().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // No unnamed files on this file system: a named one, unlinked at once.
  std::string path;
  int named = CreateTempFolderFile("spool-" + std::to_string(SecureRandom32()), &path);
  if (named < 0) return -1;
  close(named);
  fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  unlink(path.c_str());
  return fd;
}

bool WriteAll(int to, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(to, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// All of `from`, from its start, to where `to` stands.
bool CopyAll(int from, int to) {
  if (lseek(from, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
  }
}

// A copy rewritten in place is gathered in memory up to this size, so a full temporary folder
// doesn't stop a small save.
constexpr size_t kHeldInMemory = 16 << 20;

// Names of files beside targets that copies being made hold, for a signal handler to remove.
constexpr int kUnfinishedSlots = 8;
std::atomic<const char*> g_unfinished[kUnfinishedSlots];

void Track(const std::string& temp) {
  for (auto& slot : g_unfinished) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, temp.c_str())) return;
  }
}

void Untrack(const std::string& temp) {
  for (auto& slot : g_unfinished) {
    const char* mine = temp.c_str();
    slot.compare_exchange_strong(mine, nullptr);
  }
}

void RemoveAndEnd(int signal_number) {
  OutputFile::RemoveUnfinished();
  // The handler was reset; the signal, raised again, ends the process once the handler returns.
  raise(signal_number);
}

// SIGINT, SIGTERM and SIGHUP wait while the file is rewritten in place: stopping then would leave
// it half old, half new.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~StopSignalsHeld() {
    int code = errno;
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = code;
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

// A copy nobody closed is given up, except a temporary-folder file, which stays as written.
OutputFile::~OutputFile() {
  if (mode_ == Mode::kDirect) Close();
  else Remove();
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path) {
  if (path.empty()) return errno = ENOENT, nullptr;
  struct stat st {};
  std::string target = path;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return nullptr;
    std::string temp;
    int fd = CreateTemporaryBeside(target, temp);
    if (fd < 0) return nullptr;
    std::unique_ptr<OutputFile> out(new OutputFile(fd, target, Mode::kCreateNew, temp));
    Track(out->temp_);
    return out;
  }
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0) return nullptr;  // a link to nothing: nothing is made at its far end
    if (S_ISREG(st.st_mode)) {
      // The file the link leads to is replaced, the link stays.
      char* real = realpath(path.c_str(), nullptr);
      if (!real) return nullptr;
      target = real;
      std::free(real);
    }
  }
  if (S_ISDIR(st.st_mode)) return errno = EISDIR, nullptr;
  if (S_ISREG(st.st_mode)) {
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
    std::string temp;
    int fd = st.st_nlink == 1 ? CreateTemporaryBeside(target, temp) : -1;
    if (fd >= 0) {
      // The copy takes the old file's place: same permissions, and owner where we may set it.
      if (fchmod(fd, st.st_mode & 07777) != 0 || (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)) {
        int code = errno;
        close(fd);
        unlink(temp.c_str());
        return errno = code, nullptr;
      }
      std::unique_ptr<OutputFile> out(new OutputFile(fd, target, Mode::kRenameInto, temp));
      Track(out->temp_);
      return out;
    }
  }
  // Written in place at Close, once the copy is whole: special files, and regular files that
  // can't be replaced by a new one.
  // Asked, not opened: opening and closing a FIFO would end what its reader gets.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(-1, target, Mode::kSpool));  // held in memory first
}

std::unique_ptr<OutputFile> OutputFile::CreateInTempFolder(const std::string& name) {
  std::string path;
  int fd = CreateTempFolderFile(name, &path);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path, Mode::kDirect));
}

bool OutputFile::Write(const void* data, size_t size) {
  if (finished_) return false;
  const char* p = static_cast<const char*>(data);
  if (mode_ == Mode::kSpool && fd_ < 0) {
    if (held_.size() + size <= kHeldInMemory) {
      held_.append(p, size);
      return true;
    }
    fd_ = CreateSpool();
    if (fd_ < 0 || !WriteAll(fd_, held_.data(), held_.size())) return false;
    std::string().swap(held_);
  }
  return fd_ >= 0 && WriteAll(fd_, p, size);
}

int64_t OutputFile::SpoolSize() const {
  if (fd_ < 0) return static_cast<int64_t>(held_.size());
  struct stat st {};
  return fstat(fd_, &st) == 0 ? st.st_size : -1;
}

bool OutputFile::SpoolTo(int out) {
  return fd_ < 0 ? WriteAll(out, held_.data(), held_.size()) : CopyAll(fd_, out);
}

// A regular file rewritten in place either ends whole or keeps what it had.
bool OutputFile::OverwriteInPlace(int out) {
  struct stat st {};
  int64_t size = SpoolSize();
  if (size < 0 || fstat(out, &st) != 0) return false;
  StopSignalsHeld held;
  int kept = -1;  // the old content, where the room can't be reserved first
  if (size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;  // no room: nothing was written
    int code = 0;
    kept = CreateSpool();
    if (kept < 0 || !CopyAll(out, kept)) {
      code = errno;
      if (kept >= 0) close(kept);
      errno = code;
      return false;
    }
  }
  bool ok = lseek(out, 0, SEEK_SET) == 0 && SpoolTo(out) && ftruncate(out, size) == 0 && fsync(out) == 0;
  if (!ok && kept >= 0) {
    int code = errno;
    if (lseek(out, 0, SEEK_SET) == 0 && CopyAll(kept, out)) (void)ftruncate(out, st.st_size);
    errno = code;
  }
  if (kept >= 0) close(kept);
  return ok;
}

bool OutputFile::Finish() {
  switch (mode_) {
    case Mode::kDirect:
      return true;
    case Mode::kRenameInto:
      return rename(temp_.c_str(), path_.c_str()) == 0;
    case Mode::kCreateNew:
      if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the no-replace rename: a hard link also fails on a taken name.
      if (link(temp_.c_str(), path_.c_str()) != 0) return false;
      unlink(temp_.c_str());
      return true;
    case Mode::kSpool: {
      struct stat st {};
      bool regular = stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      // Read as well, where allowed, so the old content can be kept aside.
      int out = regular ? open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
      if (out < 0) out = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (out < 0) return false;
      bool copied = fstat(out, &st) == 0 && S_ISREG(st.st_mode) ? OverwriteInPlace(out) : SpoolTo(out);
      int code = errno;
      bool closed = close(out) == 0;
      if (!copied) errno = code;
      return copied && closed;
    }
  }
  return false;
}

bool OutputFile::Close() {
  if (finished_) return true;
  finished_ = true;
  // The data reaches the disk before the new file takes the target's name.
  bool renamed_later = mode_ == Mode::kRenameInto || mode_ == Mode::kCreateNew;
  bool ok = (fd_ >= 0 || mode_ == Mode::kSpool) && (!renamed_later || fsync(fd_) == 0);
  if (ok && mode_ == Mode::kSpool) ok = Finish();
  int code = errno;
  if (fd_ >= 0 && close(fd_) != 0 && ok) {
    ok = false;
    code = errno;
  }
  fd_ = -1;
  if (ok && renamed_later) {
    ok = Finish();
    code = errno;
  }
  if (!ok) {
    if (!temp_.empty()) unlink(temp_.c_str());
    if (mode_ == Mode::kDirect) unlink(path_.c_str());
  }
  if (!temp_.empty()) Untrack(temp_);
  errno = ok ? 0 : code;
  return ok;
}

void OutputFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!finished_) {
    if (mode_ == Mode::kDirect) unlink(path_.c_str());
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  if (!temp_.empty()) Untrack(temp_);
  finished_ = true;
}

void OutputFile::RemoveUnfinished() noexcept {
  for (auto& slot : g_unfinished) {
    if (const char* temp = slot.exchange(nullptr)) unlink(temp);
  }
}

void OutputFile::RemoveUnfinishedOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace tessivar
