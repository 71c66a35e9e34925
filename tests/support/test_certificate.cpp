/*
 * Builds X.509 certificates and their private keys in memory through OpenSSL. Generation makes a
 * key, fills in a certificate around it, adds the extensions and signs last, either with that same
 * key or with the key of another object acting as issuer. The finished object owns both OpenSSL
 * pointers, and the export methods encode them afresh on each call. A failure caught by a check
 * ends the process, so callers get no error to handle.
 */
#include "support/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "session/tls/verifier.hpp"

namespace marvek::test {

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificate: %s failed\n", what);
    std::abort();
  }
}

// `issuer` and `certificate` go into the context because some values are computed from them:
// "hash" reads the subject's public key, "keyid" the issuer's key identifier. X509_add_ext stores
// a copy, so the extension made here is still freed.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  require(X509_add_ext(certificate, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// Shared by all threads of the process, so two certificates with the same issuer name still differ
// in serial number.
std::atomic<long> next_serial{1};

}  // namespace

TestCertificate TestCertificate::generate(const CertificateOptions& options,
                                          const TestCertificate* issuer) {
  TestCertificate out;
  out.key_ = options.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  require(out.key_ != nullptr, "key generation");
  out.certificate_ = X509_new();
  X509* c = out.certificate_;
  // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
  require(X509_set_version(c, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(c), next_serial.fetch_add(1));
  require(X509_time_adj_ex(X509_getm_notBefore(c), 0, static_cast<long>(options.not_before.count()),
                           nullptr) != nullptr,
          "not before");
  require(X509_time_adj_ex(X509_getm_notAfter(c), 0, static_cast<long>(options.not_after.count()),
                           nullptr) != nullptr,
          "not after");
  require(X509_set_pubkey(c, out.key_) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own signer. Its subject must be complete by now, since the
  // issuer name is copied from it.
  X509* signer = issuer ? issuer->certificate_ : c;
  require(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");

  if (options.authority) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  // Hashes the public key, so it must come after X509_set_pubkey. Every certificate gets this
  // identifier, which is what lets an issued one point to its issuer's in the next line.
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  std::string alt;
  for (const auto& dns : options.dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : options.ip_addresses) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  if (!alt.empty()) add_extension(c, signer, NID_subject_alt_name, alt);

  // The signature covers everything set above, so nothing may change after it. X509_sign returns
  // the signature's length, hence the test for more than zero.
  require(X509_sign(c, issuer ? issuer->key_ : out.key_, EVP_sha256()) > 0, "signature");
  return out;
}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)),
      key_(std::exchange(other.key_, nullptr)) {}

// Without the self check, the pointers taken over would be the ones just freed. The source is left
// with null pointers, which its destructor may free harmlessly.
TestCertificate& TestCertificate::operator=(TestCertificate&& other) noexcept {
  if (this != &other) {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
    certificate_ = std::exchange(other.certificate_, nullptr);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

TestCertificate::~TestCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

Bytes TestCertificate::der() const {
  // A null pointer makes i2d_X509 allocate the buffer itself, which then has to go back through
  // OPENSSL_free.
  unsigned char* data = nullptr;
  const int n = i2d_X509(certificate_, &data);
  require(n > 0, "certificate encoding");
  Bytes out(data, data + n);
  OPENSSL_free(data);
  return out;
}

std::string TestCertificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(bio, certificate_) == 1, "PEM");
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

Bytes TestCertificate::key_pkcs8() const {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
  require(info != nullptr, "PKCS #8");
  unsigned char* data = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &data);
  PKCS8_PRIV_KEY_INFO_free(info);
  require(n > 0, "PKCS #8 encoding");
  Bytes out(data, data + n);
  // Wipes the encoded private key before releasing it; the returned copy is the caller's to look
  // after.
  OPENSSL_clear_free(data, static_cast<std::size_t>(n));
  return out;
}

std::string TestCertificate::fingerprint() const { return session::tls::fingerprint(der()); }

session::config::ClientIdentity TestCertificate::identity() const {
  const Bytes key = key_pkcs8();
  session::config::ClientIdentity identity{der(), SecretBytes(ByteView(key))};
  return identity;
}

}  // namespace marvek::test
