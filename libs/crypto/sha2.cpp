#include "crypto/sha2.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace marvek::crypto {

Sha256Digest sha256(std::initializer_list<ByteView> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Sha256Digest out{};
  unsigned int n = 0;
  // SHA-256 with the default provider fails only when memory runs out.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (ByteView part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == out.size();
  if (!ok) std::abort();
  return out;
}

}  // namespace marvek::crypto
