#pragma once
// Digests of a stream's content, read through its source in chunks of 10,000 bytes.

#include <string>

#include "actions/stream_address.h"

namespace tessivar {

// The MD5 text: 32 lowercase hexadecimal digits. False when the stream can't be opened or read,
// or the digest fails; `md5` is then untouched.
bool GetMD5ChecksumOfFile(const StreamAddress& address, std::string& md5);
// The SHA-256 text: 64 lowercase hexadecimal digits; false as above.
bool GetSHA256ChecksumOfFile(const StreamAddress& address, std::string& sha256);
// Both in one reading of the stream.
bool GetStreamChecksums(const StreamAddress& address, std::string& md5, std::string& sha256,
                        OpError* error = nullptr);

}  // namespace tessivar
