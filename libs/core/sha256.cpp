/*
 * Hashes the viewed bytes with OpenSSL's one-shot SHA256 and returns the 32-byte digest by value.
 */
#include "core/sha256.hpp"

#include <openssl/sha.h>

namespace marvek::core {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace marvek::core
