#pragma once

// Certificates and keys made at test time with OpenSSL: self-signed or signed by a test
// authority, with chosen names and validity. Nothing here is committed to the repository.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "session/config/server_records.hpp"

struct x509_st;
struct evp_pkey_st;

namespace marvek::test {

struct CertificateOptions {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses;
  // Relative to now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{86400};
  // A certificate authority (basic constraints CA:TRUE) that can sign others.
  bool authority = false;
  // RSA 2048 instead of P-256.
  bool rsa = false;
};

class TestCertificate {
 public:
  // Self-signed, or signed by `issuer` when given. Aborts the test program on an OpenSSL failure.
  static TestCertificate generate(const CertificateOptions& options,
                                  const TestCertificate* issuer = nullptr);

  TestCertificate(TestCertificate&&) noexcept;
  TestCertificate& operator=(TestCertificate&&) noexcept;
  ~TestCertificate();

  x509_st* certificate() const noexcept { return certificate_; }
  evp_pkey_st* key() const noexcept { return key_; }
  Bytes der() const;
  std::string pem() const;
  // PKCS #8 DER of the private key.
  Bytes key_pkcs8() const;
  // Lower-case hexadecimal SHA-256 of the DER.
  std::string fingerprint() const;
  // As the profile's identity holds it: certificate DER and PKCS #8 key.
  session::config::ClientIdentity identity() const;

 private:
  TestCertificate() = default;
  x509_st* certificate_ = nullptr;
  evp_pkey_st* key_ = nullptr;
};

}  // namespace marvek::test
