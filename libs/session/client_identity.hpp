#pragma once

// The client's TLS identity as the identity file holds it in memory.

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace marvek::session {

struct ClientIdentity {
  // DER of one X.509 certificate.
  Bytes certificate;
  // PKCS #8 DER of its private key.
  SecretBytes private_key;

  ClientIdentity clone() const { return {certificate, private_key.clone()}; }
};

}  // namespace marvek::session
