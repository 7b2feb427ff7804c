#pragma once
// Files that copies of streams are written into: a target the user chose, or a new file in the
// private temporary folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessivar {

class OutputFile {
 public:
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A copy into `path`, a target the user named, that only lands when it is whole, so a failed
  // copy leaves whatever was there as it was:
  // - nothing there: written to a new file beside it, renamed into place only if the name is
  //   still free (mode 0666 less the umask);
  // - a regular file: written beside it and renamed over it, keeping its permission bits (a file
  //   with other hard links, or in a folder we can't add to, is rewritten in place instead);
  // - a link: the same for the file it leads to, so the link stays; a link to nothing is refused;
  // - a FIFO, device or other special file: the copy is gathered first and written in place
  //   only at Close, never removed or replaced;
  // - a regular file that has to be rewritten in place: the copy is gathered first (in memory up
  //   to a bound, else in an unnamed file of the private temporary folder); at Close the room
  //   for it is reserved before the first byte is written (where the file system can't reserve,
  //   the old content is kept aside and put back on failure), and SIGINT, SIGTERM and SIGHUP wait
  //   until the file is whole;
  // - a folder: refused.
  // Null, with errno set, when the target can't be written.
  static std::unique_ptr<OutputFile> Create(const std::string& path);
  // A new file `name` in the temporary folder (see CreateTempFolderFile).
  static std::unique_ptr<OutputFile> CreateInTempFolder(const std::string& name);

  // Writes all of `size` bytes; false when that fails.
  bool Write(const void* data, size_t size);
  // Puts the copy in place. False, with errno set, when that fails; the target then keeps what
  // it had (a special file may have taken part of the copy).
  bool Close();
  // Gives the copy up: removes what this object made, never the target it was given.
  void Remove();
  const std::string& path() const { return path_; }

  // Removes every file beside a target that a copy still being made holds. Safe to call from a
  // signal handler.
  static void RemoveUnfinished() noexcept;
  // Until the process ends, SIGINT, SIGTERM and SIGHUP remove those files, then end the process
  // as the signal would have.
  static void RemoveUnfinishedOnSignals();

 private:
  enum class Mode {
    kDirect,       // fd_ is the file itself
    kRenameInto,   // fd_ is a new file beside the target, renamed over it at Close
    kCreateNew,    // as kRenameInto, but only onto a name that is still free
    kSpool,        // fd_ is an unnamed file; its content is written into the target at Close
  };
  OutputFile(int fd, std::string path, Mode mode, std::string temp = {})
      : fd_(fd), path_(std::move(path)), temp_(std::move(temp)), mode_(mode) {}
  bool Finish();
  bool SpoolTo(int out);
  bool OverwriteInPlace(int out);
  int64_t SpoolSize() const;
  int fd_;
  std::string path_;  // where the copy ends up
  std::string temp_;  // the file beside it while the copy is made
  Mode mode_;
  bool finished_ = false;
  std::string held_;  // kSpool: the copy so far, until it outgrows memory and fd_ takes it
};

}  // namespace tessivar
