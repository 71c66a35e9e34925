#pragma once

// Signed notes, the text container that logs and witnesses sign: the note text, a blank line,
// and signature lines "— <key name> <base64 of key id and signature>". Key names and key ids
// are shared by the log's Ed25519 signatures (type 1) and the witnesses' ML-DSA-44 ones (type 6).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/errors.hpp"

namespace marvek::kt::witness::note {

inline constexpr std::size_t kMaxNote = 65'536;
inline constexpr std::size_t kMaxSignatures = 32;
inline constexpr std::size_t kMaxName = 255;
inline constexpr std::uint8_t kTypeEd25519 = 1;
inline constexpr std::uint8_t kTypeMlDsa44 = 6;

using KeyId = std::array<std::uint8_t, 4>;

struct NoteSignature {
  std::string name;
  KeyId key_id{};
  Bytes signature;

  friend bool operator==(const NoteSignature&, const NoteSignature&) = default;
};

struct SignedNote {
  std::string text;  // the signed message: up to and including the line feed before the blank line
  std::vector<NoteSignature> signatures;

  friend bool operator==(const SignedNote&, const SignedNote&) = default;
};

// 1 to 255 bytes of UTF-8 without white space, control characters or "+".
bool is_valid_name(std::string_view text);

// The first 4 bytes of SHA-256(name, "\n", type, public key).
KeyId key_id(std::string_view name, std::uint8_t type, ByteView public_key);

// Standard base64 with padding that encodes back to the same text; else InvalidValue(field).
Result<Bytes, KtCodecError> decode_base64_canonical(std::string_view text, std::string_view field);

Result<SignedNote, KtCodecError> parse_note(ByteView input);
// One signature line without its line feed.
Result<NoteSignature, KtCodecError> parse_signature_line(std::string_view line);

}  // namespace marvek::kt::witness::note
