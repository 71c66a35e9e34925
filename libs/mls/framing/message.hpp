#pragma once

// The messages on the wire: MLSMessage (version, wire format, body), PublicMessage and
// PrivateMessage. A Welcome or GroupInfo body is kept as its bytes for the join family to read.

#include <cstdint>
#include <variant>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/framing/content.hpp"
#include "mls/framing/error.hpp"
#include "mls/tree/key_package.hpp"

namespace marvek::mls {

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  // Member senders only.
  Bytes membership_tag;

  friend bool operator==(const PublicMessage&, const PublicMessage&) = default;
};

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::Application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;

  friend bool operator==(const PrivateMessage&, const PrivateMessage&) = default;
};

// The encoded Welcome or GroupInfo after the wire format.
struct UndecodedBody {
  Bytes bytes;

  friend bool operator==(const UndecodedBody&, const UndecodedBody&) = default;
};

struct MlsMessage {
  WireFormat wire_format = WireFormat::PrivateMessage;
  std::variant<PublicMessage, PrivateMessage, KeyPackage, UndecodedBody> body;

  friend bool operator==(const MlsMessage&, const MlsMessage&) = default;
};

MlsMessage as_mls_message(PublicMessage message);
MlsMessage as_mls_message(PrivateMessage message);

namespace codec {

Result<void, CodecError> write_public_message(Writer& writer, const PublicMessage& message);
Result<PublicMessage, CodecError> read_public_message(Reader& reader, const CredentialTypes& types);
Result<void, CodecError> write_private_message(Writer& writer, const PrivateMessage& message);
Result<PrivateMessage, CodecError> read_private_message(Reader& reader);

}  // namespace codec

// Always MLS 1.0; a body that does not match the wire format is Malformed.
Result<Bytes, FramingError> encode_mls_message(const MlsMessage& message);
// The whole input must be one message: UnsupportedVersion for a version other than MLS 1.0,
// Malformed for an unknown wire format, bad bytes or bytes after the message.
Result<MlsMessage, FramingError> decode_mls_message(ByteView input,
                                                    const CredentialTypes& types = {});

}  // namespace marvek::mls
