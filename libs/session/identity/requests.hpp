#pragma once

// What the connection carries for the end-to-end session without reading it: the requests to the
// identity service and to the end-to-end conversation service, its report records and its
// end-to-end message records. The connection reads only the fields that command admission needs;
// the rest is the end-to-end session's own encoding.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace marvek::session::identity {

using Key16 = std::array<std::uint8_t, 16>;

// Kinds 0 to 7. Kinds 2, 3 and 4 name an identity key; kind 1 an account, a key or both.
struct IdentityRequest {
  std::uint8_t kind = 0;
  std::optional<std::uint32_t> account;
  std::optional<Key16> identity_key;
  Bytes payload;
  friend bool operator==(const IdentityRequest&, const IdentityRequest&) = default;
};

// Kinds 0 to 7. Kinds 2 to 5 name a conversation; kind 0 a registered account.
struct EndToEndRequest {
  std::uint8_t kind = 0;
  std::optional<std::uint32_t> account;
  std::optional<Key16> conversation;
  Bytes payload;
  friend bool operator==(const EndToEndRequest&, const EndToEndRequest&) = default;
};

// The identity service's report: identity and key-transparency results, and a text for the user.
struct IdentityReport {
  std::uint8_t kind = 0;
  std::string text;
  Bytes payload;
  friend bool operator==(const IdentityReport&, const IdentityReport&) = default;
};

// A conversation's end-to-end state and its confirmation flags.
struct ConversationE2eeState {
  std::uint8_t state = 0;
  std::uint32_t flags = 0;
  std::string text;
  friend bool operator==(const ConversationE2eeState&, const ConversationE2eeState&) = default;
};

// A decrypted or sent end-to-end message; its kind (0 received, 1 own, ... 11) comes first.
struct EncryptedMessageRecord {
  std::uint8_t kind = 0;
  Key16 conversation{};
  // The sender's member record as the driver reads it.
  std::string sender_name;
  std::string sender_identity;
  Bytes payload;
  friend bool operator==(const EncryptedMessageRecord&, const EncryptedMessageRecord&) = default;
};

}  // namespace marvek::session::identity
