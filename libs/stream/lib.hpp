#pragma once

// Keys of a call (a stream on the forwarding unit), all derived with HKDF-SHA-256 from the
// 32-byte link secret that travels inside the call link.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.hpp"
#include "stream/error.hpp"

namespace marvek::stream {

inline constexpr std::string_view kDomainLabel = "marvek/stream/v2";

using Key32 = SecretArray<32>;

struct StreamKeys {
  Key32 admit;
  Key32 psk;
  Key32 signal;
  std::array<std::uint8_t, 16> stream_id{};

  StreamKeys clone() const {
    return StreamKeys{admit.clone(), psk.clone(), signal.clone(), stream_id};
  }
};

namespace link {
struct CallLink;
}

inline constexpr std::string_view kAdmitLabel = "marvek/stream/v2 sfu admit";
inline constexpr std::string_view kHostLabel = "marvek/stream/v2 sfu host";

using Challenge = std::span<const std::uint8_t, 32>;

struct SfuProofs {
  std::array<std::uint8_t, 32> proof{};
  std::optional<std::array<std::uint8_t, 32>> host_proof;
};

StreamKeys derive_stream_keys(const Key32& link_secret);

// The key whose SHA-256 digest a call link carries as the proof of its page secret.
Key32 derive_host_key(const Key32& secret);

// HKDF-Expand(prk, "marvek/stream/v2 " + label) to 32 bytes.
Key32 expand_label(const Key32& prk, std::string_view label);

// HKDF-Extract with the domain label as salt.
Key32 extract(const Key32& input_key_material);

// HMAC-SHA-256 over the label bytes followed by the challenge.
std::array<std::uint8_t, 32> label_mac(const Key32& key, std::string_view label,
                                       Challenge challenge);

// The answers to the forwarding unit's admission challenge; the host proof only for a link that
// holds its host secret.
SfuProofs sfu_proofs(const link::CallLink& link, Challenge challenge);

}  // namespace marvek::stream
