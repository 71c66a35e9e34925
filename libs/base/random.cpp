/*
 * Fills buffers from the kernel and shapes 16 such bytes into a UUID; a failed read is passed up
 * as an error, except in the variant that aborts.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace marvek {

Result<void, IoError> fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  // An empty span makes no call and succeeds.
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Uuid, IoError> random_uuid_v4() {
  Uuid bytes{};
  MARVEK_TRY_VOID(fill_random(bytes));
  // Only the top bits are replaced: 0xFF becomes 0x4F here and 0xBF below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

Uuid random_uuid_v4_or_abort() {
  auto uuid = random_uuid_v4();
  if (!uuid) std::abort();
  return *uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens go before these bytes: 32 digits and 4 hyphens make the 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[uuid[i] >> 4];
    text += kDigits[uuid[i] & 0x0F];
  }
  return text;
}

}  // namespace marvek
