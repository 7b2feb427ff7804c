/*
 * Moves a stream's bytes from its source's reader to a callback, an output file or a string. The
 * file copies and the chunk feed share one loop, Pump, which ends at the first failed read or
 * refused chunk. ReadStreamStart loops by itself because it has to stop at a limit.
 */
#include "actions/stream_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/output_file.h"

namespace tessivar {

namespace {

// Call it straight after the failure: any later library call may change errno.
void SetErrno(OpError* error) {
  if (error) *error = {errno, std::strerror(errno)};
}

std::unique_ptr<StreamReader> Open(const StreamAddress& address, OpError* error) {
  if (!address.source) return nullptr;
  return address.source->OpenStream(address.base, address.name, error);
}

// A sink that returns false is reported through errno, just as a failed read is, so whatever it
// last left there becomes the error.
bool Pump(StreamReader& reader, const std::function<bool(const char*, size_t)>& sink, OpError* error) {
  std::unique_ptr<char[]> buffer(new char[kCopyChunkSize]);
  for (;;) {
    ssize_t n = reader.Read(buffer.get(), kCopyChunkSize);
    if (n == 0) return true;
    if (n < 0 || !sink(buffer.get(), static_cast<size_t>(n))) {
      SetErrno(error);
      return false;
    }
  }
}

// The stream is opened before the target is made, so a stream that is gone leaves nothing behind.
bool CopyInto(StreamReader& reader, std::unique_ptr<OutputFile> target, OpError* error,
              const std::function<void(uint64_t)>& progress = {}) {
  if (!target) {
    SetErrno(error);
    return false;
  }
  uint64_t total = 0;
  bool copied = Pump(
      reader,
      [&](const char* data, size_t size) {
        if (!target->Write(data, size)) return false;
        total += size;
        if (progress) progress(total);
        return true;
      },
      error);
  // Close can fail although every write succeeded. Only that case still needs its errno stored,
  // and before Remove, which may change it; Pump has already filled `error` for its own failures.
  if (copied && target->Close()) return true;
  if (copied) SetErrno(error);
  target->Remove();
  return false;
}

}  // namespace

bool ReadStreamChunks(const StreamAddress& address, const std::function<bool(const char*, size_t)>& sink,
                      OpError* error) {
  std::unique_ptr<StreamReader> reader = Open(address, error);
  return reader && Pump(*reader, sink, error);
}

bool SaveStreamToFile(const StreamAddress& address, const std::string& target, OpError* error,
                      const std::function<void(uint64_t)>& copied) {
  std::unique_ptr<StreamReader> reader = Open(address, error);
  return reader && CopyInto(*reader, OutputFile::Create(target), error, copied);
}

bool SaveStreamToTempFolder(const StreamAddress& address, const std::string& name, std::string* path,
                            OpError* error) {
  std::unique_ptr<StreamReader> reader = Open(address, error);
  if (!reader) return false;
  std::unique_ptr<OutputFile> target = OutputFile::CreateInTempFolder(name);
  // Taken before the move below, which leaves `target` null.
  std::string made = target ? target->path() : std::string();
  if (!CopyInto(*reader, std::move(target), error)) return false;
  if (path) *path = made;
  return true;
}

bool ReadStreamStart(const StreamAddress& address, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  std::unique_ptr<StreamReader> reader = Open(address, nullptr);
  if (!reader) return false;
  // Grown as data comes, so a generous limit costs nothing for a short stream.
  std::unique_ptr<char[]> buffer(new char[kCopyChunkSize]);
  while (bytes.size() < max_bytes) {
    // Asks for no more than is still wanted: with a limit of 25,000 and full reads, the requests
    // are 10,000, 10,000 and 5,000.
    ssize_t n = reader->Read(buffer.get(), std::min(kCopyChunkSize, max_bytes - bytes.size()));
    if (n < 0) {
      // Drops the chunks already read, so that a failure leaves no partial data behind.
      bytes.clear();
      return false;
    }
    // Ending before the limit is a success, so an empty stream gives true and no bytes.
    if (n == 0) break;
    bytes.append(buffer.get(), static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tessivar
