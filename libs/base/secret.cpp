/*
 * Holds secret bytes that are zeroed before their buffer is released or replaced, and that show
 * only their size when printed.
 */
#include "base/secret.hpp"

#include <string.h>

namespace marvek {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Must precede the move, which gives up the old buffer.
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  // The whole capacity: earlier, longer contents may linger past size().
  secure_wipe(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

std::string SecretBytes::debug() const {
  return "SecretBytes(" + std::to_string(bytes_.size()) + " bytes, redacted)";
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
  if (a.bytes_.size() != b.bytes_.size()) return false;
  std::uint8_t diff = 0;
  // Gathers differences without an early exit, so the position of a mismatch does not shorten the
  // loop.
  for (std::size_t i = 0; i < a.bytes_.size(); ++i) diff |= a.bytes_[i] ^ b.bytes_[i];
  return diff == 0;
}

}  // namespace marvek
