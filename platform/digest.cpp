#include "platform/digest.h"

#include <openssl/evp.h>

namespace tessivar {

Digest::Digest(DigestAlgorithm algorithm) : context_(EVP_MD_CTX_new()) {
  const EVP_MD* md = algorithm == DigestAlgorithm::kMd5    ? EVP_md5()
                     : algorithm == DigestAlgorithm::kSha1 ? EVP_sha1()
                                                           : EVP_sha256();
  ok_ = context_ && md && EVP_DigestInit_ex(context_, md, nullptr) == 1;
}

Digest::~Digest() { EVP_MD_CTX_free(context_); }

bool Digest::Update(const void* data, size_t size) {
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(context_, data, size) == 1;
  return ok_;
}

std::string Digest::FinishHex() {
  if (!ok_) return {};
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok_ = false;  // a digest is finished once
  if (EVP_DigestFinal_ex(context_, value, &size) != 1) return {};
  return HexLower(value, size);
}

std::string HexLower(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace tessivar
