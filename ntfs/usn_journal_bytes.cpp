#include "ntfs/usn_journal_bytes.h"

#include <cerrno>
#include <cstring>

namespace tessivar {

namespace {

// A stream read front to back: the journal is read in order, so a read elsewhere is refused.
class StreamJournal final : public UsnJournalBytes {
 public:
  StreamJournal(std::unique_ptr<StreamReader> reader, uint64_t size) : reader_(std::move(reader)), size_(size) {}
  uint64_t Size() override { return size_; }
  uint64_t DataStart() override {
    if (!started_) at_ = reader_->SkipSparseStart(), started_ = true;
    return at_;
  }
  bool ReadAt(uint64_t offset, unsigned char* out, size_t count, std::string* error) override {
    DataStart();
    if (offset != at_) {
      if (error) *error = "the stream is read in order only";
      return false;
    }
    size_t done = 0;
    while (done < count) {
      ssize_t got = reader_->Read(out + done, count - done);
      if (got <= 0) {
        if (error) *error = got == 0 ? "the stream ends early" : "the read failed";
        at_ = ~0ULL;  // nothing past a failed read is read from this reader
        return false;
      }
      done += size_t(got);
    }
    at_ += count;
    return true;
  }

 private:
  std::unique_ptr<StreamReader> reader_;
  uint64_t size_;
  uint64_t at_ = 0;
  bool started_ = false;
};

class FileJournal final : public UsnJournalBytes {
 public:
  explicit FileJournal(std::unique_ptr<RandomAccessFile> file) : file_(std::move(file)) {}
  uint64_t Size() override { return file_->Size(); }
  bool ReadAt(uint64_t offset, unsigned char* out, size_t count, std::string* error) override {
    int64_t got = file_->ReadAt(out, count, offset);
    if (got == int64_t(count)) return true;
    if (error) *error = got < 0 ? std::strerror(errno) : "the file ends early";
    return false;
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
};

}  // namespace

std::unique_ptr<UsnJournalBytes> OpenVolumeJournal(NtfsImageSource& source, std::string* error, bool* missing) {
  if (missing) *missing = false;
  OpError why;
  std::optional<int64_t> size = source.StreamSize(kUsnJournalFile, kUsnJournalStream, &why);
  std::unique_ptr<StreamReader> reader;
  if (size && *size >= 0) reader = source.OpenStream(kUsnJournalFile, kUsnJournalStream, &why);
  if (!reader) {
    if (missing) *missing = why.code == ENOENT;
    if (error)
      *error = why.code == ENOENT ? source.ImagePath() + " keeps no change journal ($Extend/$UsnJrnl:$J)"
                                  : source.ImagePath() + ": the change journal can't be opened: " + why.message;
    return nullptr;
  }
  return std::make_unique<StreamJournal>(std::move(reader), uint64_t(*size));
}

std::unique_ptr<UsnJournalBytes> JournalOfFile(std::unique_ptr<RandomAccessFile> file) {
  return std::make_unique<FileJournal>(std::move(file));
}

}  // namespace tessivar
