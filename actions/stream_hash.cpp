/*
 * Feeds one reading of a stream to up to two digests and returns them as hexadecimal text. The
 * public functions differ only in which outputs they hand to HashStream, where a null pointer
 * means that the digest isn't wanted.
 */
#include "actions/stream_hash.h"

#include "actions/stream_copy.h"
#include "platform/digest.h"

namespace tessivar {

namespace {

bool HashStream(const StreamAddress& address, std::string* md5, std::string* sha256, OpError* error) {
  Digest md5_digest(DigestAlgorithm::kMd5);
  Digest sha_digest(DigestAlgorithm::kSha256);
  bool read = ReadStreamChunks(
      address,
      [&](const char* data, size_t size) {
        bool ok = true;
        if (md5) ok = md5_digest.Update(data, size) && ok;
        if (sha256) ok = sha_digest.Update(data, size) && ok;
        return ok;
      },
      error);
  if (!read) return false;
  std::string md5_text = md5 ? md5_digest.FinishHex() : std::string();
  std::string sha_text = sha256 ? sha_digest.FinishHex() : std::string();
  // Both lengths are checked before either output is assigned, so a failure of one digest leaves
  // both outputs untouched. At two digits a byte, 16 bytes give 32 and 32 bytes give 64.
  if ((md5 && md5_text.size() != 32) || (sha256 && sha_text.size() != 64)) return false;
  if (md5) *md5 = md5_text;
  if (sha256) *sha256 = sha_text;
  return true;
}

}  // namespace

bool GetMD5ChecksumOfFile(const StreamAddress& address, std::string& md5) {
  return HashStream(address, &md5, nullptr, nullptr);
}

bool GetSHA256ChecksumOfFile(const StreamAddress& address, std::string& sha256) {
  return HashStream(address, nullptr, &sha256, nullptr);
}

bool GetStreamChecksums(const StreamAddress& address, std::string& md5, std::string& sha256, OpError* error) {
  return HashStream(address, &md5, &sha256, error);
}

}  // namespace tessivar
