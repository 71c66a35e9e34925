/*
 * Decides whether a server certificate is accepted and owns the root store used for that.
 * Verifier::verify hashes the leaf, applies either the pin or OpenSSL's chain validation, and
 * leaves the result in the shared slot for the connecting coroutine to take after the handshake.
 * TrustAnchors wraps one reference-counted X509_STORE that several TLS contexts can share. Its two
 * loaders differ in how they treat bad PEM: parsable_pem skips it, from_pem fails as a whole.
 */
#include "session/tls/verifier.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>

#include "session/tls/roots.hpp"

namespace marvek::session::tls {

std::string fingerprint(ByteView der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  // Writes the high half of each byte first: 0xA7 gives index 10 and then 7, so "a7". The 32 bytes
  // of SHA-256 become 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

bool pin_matches(std::string_view pin, std::string_view fingerprint) noexcept {
  // Also keeps the index into the second string within range. A pin written with separators, such
  // as "AB:CD", has 5 characters and cannot match "abcd".
  if (pin.size() != fingerprint.size()) return false;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    // Maps A to Z by adding 32 ('A' is 65, 'a' is 97) and leaves digits alone, independent of the
    // locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(pin[i]) != lower(fingerprint[i])) return false;
  }
  return true;
}

namespace {

std::string der_of(X509* certificate) {
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, which is why it is copied and
  // then released with OPENSSL_free.
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string last_openssl_error() {
  // Takes the oldest queued error as the message and clears the rest, so that later TLS calls on
  // this thread do not pick them up.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

int Verifier::verify(x509_store_ctx_st* context) const {
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  // Returns without storing an observation, so the failure surfaces as a plain TLS error and not
  // as a certificate to confirm.
  if (leaf == nullptr) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const std::string der = der_of(leaf);
  Observation seen{fingerprint(as_bytes(der)), false, {}};
  int verdict = 1;
  // A pin decides alone, and X509_verify_cert is then not called. A mismatch therefore has to set
  // the context's error itself, while the other branch reads the one that validation left.
  if (pin) {
    if (!pin_matches(*pin, seen.fingerprint)) {
      seen.rejected = true;
      seen.failure = std::string(kPinChanged);
      X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
      verdict = 0;
    }
  } else if (X509_verify_cert(context) != 1) {
    seen.rejected = true;
    seen.failure = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    verdict = 0;
  }
  // Stored for accepted certificates too, because a successful connection reports the fingerprint.
  if (observed) observed->store(std::move(seen));
  return verdict;
}

std::shared_ptr<const TrustAnchors> TrustAnchors::public_roots() {
  // A function-local static: the first call parses the table, and concurrent first calls wait for
  // it.
  static const std::shared_ptr<const TrustAnchors> roots = [] {
    // The table is fixed at build time; a root that does not parse is left out.
    return parsable_pem(public_roots_pem());
  }();
  return roots;
}

std::shared_ptr<const TrustAnchors> TrustAnchors::parsable_pem(
    std::span<const std::string_view> pems) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<TrustAnchors> anchors(new TrustAnchors());
  anchors->store_ = X509_STORE_new();
  if (anchors->store_ == nullptr) {
    ERR_clear_error();
    return anchors;
  }
  for (const auto pem : pems) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // The store takes its own reference to an added certificate, so ours is released below in
    // either case.
    const bool added =
        certificate != nullptr && X509_STORE_add_cert(anchors->store_, certificate) == 1;
    X509_free(certificate);
    if (added) ++anchors->count_;
  }
  // A skipped certificate leaves its errors queued on this thread, where a later TLS call would
  // read them as its own.
  ERR_clear_error();
  return anchors;
}

Result<std::shared_ptr<const TrustAnchors>, std::string> TrustAnchors::from_pem(
    std::span<const std::string_view> pems) {
  std::shared_ptr<TrustAnchors> anchors(new TrustAnchors());
  anchors->store_ = X509_STORE_new();
  if (anchors->store_ == nullptr) return fail(last_openssl_error());
  for (const auto pem : pems) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Returning here drops `anchors`, whose destructor frees the partly filled store.
    if (certificate == nullptr) return fail(last_openssl_error());
    const int added = X509_STORE_add_cert(anchors->store_, certificate);
    X509_free(certificate);
    if (added != 1) return fail(last_openssl_error());
    ++anchors->count_;
  }
  return std::shared_ptr<const TrustAnchors>(std::move(anchors));
}

// Gives up this object's reference; TLS contexts that took one through share_store keep the store
// alive.
TrustAnchors::~TrustAnchors() { X509_STORE_free(store_); }

x509_store_st* TrustAnchors::share_store() const {
  // The caller owns one reference either way: an extra one on the shared store or, when there is
  // none, a new empty store against which no chain validates.
  X509_STORE* store = store_ ? store_ : X509_STORE_new();
  if (store_) X509_STORE_up_ref(store_);
  return store;
}

}  // namespace marvek::session::tls
