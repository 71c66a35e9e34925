/*
 * Decodes a Reject body, maps its type into 0 to 8 and picks the text to show; a body that does
 * not decode yields the decoder's error, marked as malformed.
 */
#include "session/connection/rejection.hpp"

#include <array>

#include "base/utf8.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

namespace {

// Indexed by reject type, so the order is fixed: type 4 reads the password text. Entry 0 also
// serves unknown types.
constexpr std::array<std::string_view, 9> kDefaultReasons = {
    "The server refused the connection.",
    "This server requires a different Mumble version.",
    "The server does not accept this username.",
    "Wrong password for this registered username.",
    "This server requires a password.",
    "Someone is already connected with this username.",
    "The server is full.",
    "The server requires a client certificate.",
    "The server's authenticator failed.",
};

}  // namespace

std::string_view default_reject_reason(std::uint8_t reject_type) noexcept {
  return reject_type < kDefaultReasons.size() ? kDefaultReasons[reject_type] : kDefaultReasons[0];
}

Rejection rejection_error(ByteView body) {
  auto decoded = proto::decode_control<proto::Reject>(body);
  if (!decoded) return {std::move(decoded).error(), true};
  const std::int32_t raw = decoded->type.value_or(0);
  // The range is checked before narrowing; otherwise 257 would wrap to 1 and pass for a known
  // type.
  const auto reject_type = static_cast<std::uint8_t>(raw >= 1 && raw <= 8 ? raw : 0);
  // Only an absent reason gets the default; one that is present but empty stays empty.
  std::string reason = decoded->reason
                           ? std::string(cut_at_char_boundary(*decoded->reason, kMaxRejectReason))
                           : std::string(default_reject_reason(reject_type));
  return {ConnectionError::rejected(reject_type, std::move(reason)), false};
}

}  // namespace marvek::session::connection
