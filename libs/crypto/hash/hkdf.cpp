#include "crypto/hash/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace marvek::crypto {
namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
};

// Fetched once: a fetch per operation costs more than the operation on short inputs.
EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

}  // namespace

Result<void, CryptoError> hkdf_sha256(HkdfMode mode, ByteView key, ByteView salt, ByteView info,
                                      std::span<std::uint8_t> out) {
  EVP_KDF* kdf = hkdf();
  if (kdf == nullptr) return fail(CryptoError::library_failure());
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return fail(CryptoError::library_failure());
  int ossl_mode = mode == HkdfMode::ExtractOnly  ? EVP_KDF_HKDF_MODE_EXTRACT_ONLY
                  : mode == HkdfMode::ExpandOnly ? EVP_KDF_HKDF_MODE_EXPAND_ONLY
                                                 : EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  static const std::uint8_t kEmpty = 0;
  auto octets = [](const char* name, ByteView v) {
    return OSSL_PARAM_construct_octet_string(
        name, const_cast<std::uint8_t*>(v.empty() ? &kEmpty : v.data()), v.size());
  };
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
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

}  // namespace marvek::crypto
