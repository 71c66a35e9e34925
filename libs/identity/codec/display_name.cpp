/*
 * Checks, reads and writes display names. Reading applies the same check as text given directly,
 * so both accept the same names; writing relies on a name checked earlier.
 */
#include "identity/codec/display_name.hpp"

#include <cassert>
#include <cstdlib>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "identity/codec/types.hpp"

namespace marvek::identity::codec {

bool is_excluded_name_character(char32_t c) noexcept {
  // The ranges stop exactly at their last member: U+202F and U+206A are allowed.
  return unicode::is_control(c) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

Result<std::string, IdentityError> check_display_name(std::string_view name) {
  // Counts bytes, not characters, so 32 two-byte characters reach the limit.
  if (name.size() > kMaxDisplayNameSize) {
    return fail(IdentityError::malformed("display name longer than 64 bytes"));
  }
  // A name that is not UTF-8 would make a record that no reader accepts.
  if (!is_valid_utf8(name)) return fail(IdentityError::malformed("display name"));
  // Decoding relies on the UTF-8 check above and advances by each character's encoded size.
  for (std::size_t pos = 0; pos < name.size();) {
    const unicode::Decoded d = unicode::decode(name, pos);
    if (is_excluded_name_character(d.scalar)) {
      return fail(IdentityError::malformed("display name contains a control character"));
    }
    pos += d.size;
  }
  return std::string(name);
}

Result<std::string, IdentityError> read_display_name(Cursor& cursor) {
  const std::uint8_t length = MARVEK_TRY(cursor.u8());
  // Tested before taking bytes, so a prefix of 65 gives this error even when the input is short.
  if (length > kMaxDisplayNameSize) return fail(IdentityError::malformed("length out of range"));
  const ByteView bytes = MARVEK_TRY(cursor.take(length));
  const std::string_view text = as_text(bytes);
  if (!is_valid_utf8(text)) return fail(IdentityError::malformed("display name"));
  return check_display_name(text);
}

void put_display_name(Bytes& out, std::string_view name) {
  if (name.size() > 0xFF) {
    assert(false && "checked by the caller's type");
    // Stops builds without assertions too; otherwise the cast would write 256 as length 0.
    std::abort();
  }
  put_u8(out, static_cast<std::uint8_t>(name.size()));
  put_bytes(out, as_bytes(name));
}

}  // namespace marvek::identity::codec
