/*
 * Derives a call's keys from its link secret in two HKDF-SHA-256 steps: extract condenses the
 * secret into one pseudorandom key, and expansion under different labels makes a separate output
 * for each purpose. The admission proofs build on this by running HMAC over a label and a
 * challenge with a derived key. A failing crypto call aborts the process, so callers get no error
 * to handle and never see a partly filled key.
 */
#include "stream/lib.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "stream/link.hpp"

namespace marvek::stream {

namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

// One HKDF step. The inputs have fixed sizes, so OpenSSL fails here only when its own provider
// is broken, and no key can be produced at all then.
void hkdf(int mode, std::span<const std::uint8_t> key, std::string_view salt, std::string_view info,
          std::span<std::uint8_t> out) {
  // Fetched once, on first use, and kept for the life of the process. Initialisation of a local
  // static is thread-safe.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) std::abort();
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) std::abort();
  char digest[] = "SHA256";
  // Room for digest, mode, key, salt, info and the end marker. The entries point at the caller's
  // buffers and at the locals here, so these must live until the derive call returns.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
  // Extraction passes no info and expansion no salt; an empty one is left out of the list.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) std::abort();
}

// "admit" becomes "marvek/stream/v2 admit". Changing the prefix or a label changes the derived
// keys, and both ends of a call must agree on them.
std::string info_for(std::string_view label) {
  std::string info(kDomainLabel);
  info += ' ';
  info += label;
  return info;
}

}  // namespace

Key32 extract(const Key32& input_key_material) {
  Key32 prk;
  hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input_key_material.view(), kDomainLabel, {},
       prk.mutable_view());
  return prk;
}

Key32 expand_label(const Key32& prk, std::string_view label) {
  Key32 out;
  hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk.view(), {}, info_for(label), out.mutable_view());
  return out;
}

StreamKeys derive_stream_keys(const Key32& link_secret) {
  const Key32 prk = extract(link_secret);
  StreamKeys keys;
  // Calls hkdf directly because the id has 16 bytes, while expand_label fills 32.
  hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk.view(), {}, info_for("stream id"), keys.stream_id);
  keys.admit = expand_label(prk, "admit");
  keys.psk = expand_label(prk, "psk");
  keys.signal = expand_label(prk, "signal");
  return keys;
}

Key32 derive_host_key(const Key32& secret) { return expand_label(extract(secret), "host"); }

std::array<std::uint8_t, 32> label_mac(const Key32& key, std::string_view label,
                                       Challenge challenge) {
  std::array<std::uint8_t, 32 + 32> input{};  // both labels are shorter than 32 bytes
  // Must come before the copy, which relies on label and challenge fitting into 64 bytes.
  if (label.size() > 32) std::abort();
  std::memcpy(input.data(), label.data(), label.size());
  std::memcpy(input.data() + label.size(), challenge.data(), challenge.size());
  std::array<std::uint8_t, 32> mac{};
  std::size_t length = 0;
  char digest[] = "SHA256";
  // Only the filled part is authenticated: the admit label has 26 bytes, so 26 + 32 = 58 go in and
  // the zero padding stays out.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.view().data(), key.size(),
                input.data(), label.size() + challenge.size(), mac.data(), mac.size(),
                &length) == nullptr ||
      length != mac.size()) {
    std::abort();
  }
  return mac;
}

SfuProofs sfu_proofs(const link::CallLink& link, Challenge challenge) {
  SfuProofs proofs;
  proofs.proof = label_mac(derive_stream_keys(link.key).admit, kAdmitLabel, challenge);
  if (link.page) proofs.host_proof = label_mac(derive_host_key(*link.page), kHostLabel, challenge);
  return proofs;
}

}  // namespace marvek::stream
