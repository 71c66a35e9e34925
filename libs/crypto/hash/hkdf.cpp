/*
 * Derives HKDF-SHA256 output along one of two paths. Ordinary requests are computed here with
 * HmacSha256: an extract step keyed by the salt, an expand loop keyed by its result, or one of the
 * two alone. Requests with an empty key or an output length outside the normal range go to
 * OpenSSL's KDF, which decides the outcome.
 */
#include "crypto/hash/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <memory>

#include "crypto/hash/hmac.hpp"

namespace marvek::crypto {
namespace {

constexpr std::size_t kHashSize = 32;

// Each block is the HMAC of the previous block, the info and a counter byte starting at 1, and the
// last block may be cut: 70 bytes are copied as 32, 32 and 6. The caller must ask for at most 255
// * 32 = 8160 bytes, since the counter is one byte and would wrap to 0 after block 255.
void expand(ByteView prk, ByteView info, std::span<std::uint8_t> out) {
  const HmacSha256 hmac(prk);
  Sha256Digest block{};
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    const std::uint8_t c[1] = {counter};
    // Straight into the block: an assigned return value would leave its copy on the stack.
    hmac.tag_into(block, done == 0 ? ByteView() : ByteView(block), info, c);
    const std::size_t n = std::min(kHashSize, out.size() - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  OPENSSL_cleanse(block.data(), block.size());
}

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
};

// Fetched once: a fetch per operation costs more than the operation on short inputs.
EVP_KDF* hkdf() {
  // Initialization of a local static runs once even when threads race to it. The pointer is kept
  // for the life of the process, and the caller checks it for null.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// Through OpenSSL, for the inputs whose refusals are OpenSSL's (an empty key, a length it does
// not produce).
Result<void, CryptoError> hkdf_openssl(HkdfMode mode, ByteView key, ByteView salt, ByteView info,
                                       std::span<std::uint8_t> out) {
  EVP_KDF* kdf = hkdf();
  if (kdf == nullptr) return fail(CryptoError::library_failure());
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return fail(CryptoError::library_failure());
  int ossl_mode = mode == HkdfMode::ExtractOnly  ? EVP_KDF_HKDF_MODE_EXTRACT_ONLY
                  : mode == HkdfMode::ExpandOnly ? EVP_KDF_HKDF_MODE_EXPAND_ONLY
                                                 : EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  // An empty view may hold a null pointer, so it is replaced by the address of this byte with
  // length 0.
  static const std::uint8_t kEmpty = 0;
  auto octets = [](const char* name, ByteView v) {
    return OSSL_PARAM_construct_octet_string(
        name, const_cast<std::uint8_t*>(v.empty() ? &kEmpty : v.data()), v.size());
  };
  // Room for digest, mode, key, salt, info and the end marker.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  // The parameter keeps the address of ossl_mode, which must therefore live until the derive call.
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &ossl_mode);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return fail(CryptoError::library_failure());
  }
  return {};
}

}  // namespace

Result<void, CryptoError> hkdf_sha256(HkdfMode mode, ByteView key, ByteView salt, ByteView info,
                                      std::span<std::uint8_t> out) {
  // Extracting alone must ask for exactly 32 bytes, the other modes for 1 to 8160. Both tag_into
  // and expand() rely on this check.
  const bool usual =
      !key.empty() && !out.empty() &&
      (mode == HkdfMode::ExtractOnly ? out.size() == kHashSize : out.size() <= 255 * kHashSize);
  if (!usual) return hkdf_openssl(mode, key, salt, info, out);
  if (mode == HkdfMode::ExpandOnly) {
    expand(key, info, out);
    return {};
  }
  // An empty salt and the RFC's zeros give the same HMAC key once padded.
  const HmacSha256 extract(salt);
  if (mode == HkdfMode::ExtractOnly) {
    extract.tag_into(out.first<kHashSize>(), key);
    return {};
  }
  // Written in place by tag_into, so the cleanse below reaches this buffer after expand() has used
  // it.
  Sha256Digest prk;
  extract.tag_into(prk, key);
  expand(prk, info, out);
  OPENSSL_cleanse(prk.data(), prk.size());
  return {};
}

}  // namespace marvek::crypto
