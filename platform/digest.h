#pragma once
// Message digests (OpenSSL EVP): MD5 for the malware-hash lookups, SHA-256 beside it, and SHA-1
// for the hash lists a hunter brings.

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace tessivar {

enum class DigestAlgorithm { kMd5, kSha256, kSha1 };

class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // False once anything has failed; every later call then fails too.
  bool ok() const { return ok_; }
  bool Update(const void* data, size_t size);
  // The digest in lowercase hexadecimal, high nibble first; empty on failure. Ends the digest.
  std::string FinishHex();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool ok_ = false;
};

// Lowercase hexadecimal of raw bytes, from the digit table "0123456789abcdef".
std::string HexLower(const unsigned char* bytes, size_t size);

}  // namespace tessivar
