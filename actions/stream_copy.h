#pragma once
// Copies of a stream, read through the source that listed it in chunks of 10,000 bytes: to a
// file the user chose, into the temporary folder, or to any sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "actions/stream_address.h"

namespace tessivar {

inline constexpr size_t kCopyChunkSize = 10000;

// Feeds the whole stream to `sink` chunk by chunk. False when the stream can't be opened, a read
// fails, or `sink` returns false; `error` then says why where the OS did.
bool ReadStreamChunks(const StreamAddress& address, const std::function<bool(const char*, size_t)>& sink,
                      OpError* error = nullptr);

// Copies the stream into `target`, created or replaced only once the copy is whole (see
// OutputFile::Create). False when the stream can't be opened, the target can't be written, or any
// read or write fails; what was at the target then stays as it was.
// `copied`, when given, hears how many bytes the copy holds after each chunk.
bool SaveStreamToFile(const StreamAddress& address, const std::string& target, OpError* error = nullptr,
                      const std::function<void(uint64_t)>& copied = {});

// Copies the stream into a new file `name` of the temporary folder; its full path goes to
// `path`. False as above, or when the folder isn't ours; `error` then says why where the OS did.
bool SaveStreamToTempFolder(const StreamAddress& address, const std::string& name, std::string* path,
                            OpError* error = nullptr);

// Up to `max_bytes` from the start of the stream. False when it can't be opened or read.
bool ReadStreamStart(const StreamAddress& address, size_t max_bytes, std::string& bytes);

}  // namespace tessivar
