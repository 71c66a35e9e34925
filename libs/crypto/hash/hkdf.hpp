#pragma once

// HKDF-SHA256 (RFC 5869) over OpenSSL's SHA-256.

#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto {

enum class HkdfMode : std::uint8_t { ExtractAndExpand, ExtractOnly, ExpandOnly };

// Fills `out`: with the PRK (32 bytes) when extracting only, else with the expansion of `key`
// (the PRK when expanding only). An empty salt is the RFC's default of zeros.
Result<void, CryptoError> hkdf_sha256(HkdfMode mode, ByteView key, ByteView salt, ByteView info,
                                      std::span<std::uint8_t> out);

}  // namespace marvek::crypto
