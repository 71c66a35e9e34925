#pragma once

#include <string_view>

namespace marvek::core::transfer {

// Whether the text may name a Magic Wormhole rendezvous (mailbox) server: 5 to 256 bytes, a
// "ws://" or "wss://" scheme, and only ASCII letters, digits and the URL punctuation
// ! # $ % & ( ) * + , - . / : ; = ? @ [ ] _ ~ (no space, quote, backslash or non-ASCII byte).
bool is_valid_rendezvous_url(std::string_view text) noexcept;

}  // namespace marvek::core::transfer
