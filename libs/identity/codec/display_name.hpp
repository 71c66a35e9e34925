#pragma once

// Display names: UTF-8 of at most 64 bytes without control, direction-mark or bidirectional
// embedding, override and isolate characters; on the wire a u8 length and the bytes.

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "identity/codec/wire.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::codec {

// Whether the character may not appear in a display name.
bool is_excluded_name_character(char32_t c) noexcept;

// An owned copy of an acceptable name, or `Malformed`: "display name longer than 64 bytes",
// "display name" (not UTF-8), "display name contains a control character".
Result<std::string, IdentityError> check_display_name(std::string_view name);

// u8 length (at most 64, else "length out of range"), the bytes, UTF-8 ("display name"), and
// the check above.
Result<std::string, IdentityError> read_display_name(Cursor& cursor);

// The length byte and the bytes of a checked name.
void put_display_name(Bytes& out, std::string_view name);

}  // namespace marvek::identity::codec
