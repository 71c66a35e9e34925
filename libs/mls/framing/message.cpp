/*
 * Encodes and decodes whole wire messages: a u16 version, a u16 wire format and a body that runs
 * to the end of the input. The codec functions handle public and private bodies field by field,
 * and each writer and its reader must keep the same order. Encoding first checks that the variant
 * holds the body its wire format calls for; decoding picks the alternative from the wire format
 * and then requires that no input is left. Codec and tree errors both surface as Malformed framing
 * errors. Signatures and tags are only carried here, not verified.
 */
#include "mls/framing/message.hpp"

#include <utility>

namespace marvek::mls {

// Sets the wire format and the variant together, so the result passes the body check in
// encode_mls_message.
MlsMessage as_mls_message(PublicMessage message) {
  return {WireFormat::PublicMessage, std::move(message)};
}

MlsMessage as_mls_message(PrivateMessage message) {
  return {WireFormat::PrivateMessage, std::move(message)};
}

namespace codec {

namespace {

// Gives a message its own bytes, so it does not depend on the input buffer staying alive.
Bytes copy(ByteView view) { return Bytes(view.begin(), view.end()); }

}  // namespace

Result<void, CodecError> write_public_message(Writer& writer, const PublicMessage& message) {
  MARVEK_TRY_VOID(write_framed_content(writer, message.content));
  MARVEK_TRY_VOID(write_auth_data(writer, message.auth, message.content.content_type));
  // Nothing on the wire says whether the tag is present: the reader infers it from the sender
  // type, so both sides must test the same condition.
  if (message.content.sender.type == SenderType::Member)
    MARVEK_TRY_VOID(writer.vector(message.membership_tag));
  return {};
}

Result<PublicMessage, CodecError> read_public_message(Reader& reader,
                                                      const CredentialTypes& types) {
  PublicMessage message;
  // The content has to come first: its content type decides whether a confirmation tag follows the
  // signature, and its sender type whether a membership tag ends the message.
  message.content = MARVEK_TRY(read_framed_content(reader, types));
  message.auth = MARVEK_TRY(read_auth_data(reader, message.content.content_type));
  if (message.content.sender.type == SenderType::Member)
    message.membership_tag = copy(MARVEK_TRY(reader.vector("membership_tag")));
  return message;
}

Result<void, CodecError> write_private_message(Writer& writer, const PrivateMessage& message) {
  MARVEK_TRY_VOID(writer.vector(message.group_id));
  writer.u64(message.epoch);
  writer.u8(static_cast<std::uint8_t>(message.content_type));
  MARVEK_TRY_VOID(writer.vector(message.authenticated_data));
  MARVEK_TRY_VOID(writer.vector(message.encrypted_sender_data));
  return writer.vector(message.ciphertext);
}

Result<PrivateMessage, CodecError> read_private_message(Reader& reader) {
  PrivateMessage message;
  message.group_id = copy(MARVEK_TRY(reader.vector("group_id")));
  message.epoch = MARVEK_TRY(reader.u64("epoch"));
  // A byte that names no content type fails here, before the remaining vectors are read.
  message.content_type = MARVEK_TRY(read_content_type(reader));
  message.authenticated_data = copy(MARVEK_TRY(reader.vector("authenticated_data")));
  message.encrypted_sender_data = copy(MARVEK_TRY(reader.vector("encrypted_sender_data")));
  message.ciphertext = copy(MARVEK_TRY(reader.vector("ciphertext")));
  return message;
}

}  // namespace codec

namespace {

// Overload resolution prefers this non-template for Result<void>, which has no value to move out
// as the template below does.
Result<void, FramingError> lift(Result<void, CodecError> r) {
  if (!r) return fail(FramingError::malformed(r.error()));
  return {};
}

template <class T>
Result<T, FramingError> lift(Result<T, CodecError> r) {
  if (!r) return fail(FramingError::malformed(r.error()));
  return std::move(*r);
}

// Keeps the codec error inside a malformed tree error; any other tree error is reported as an
// invalid credential_type.
FramingError from_tree(const TreeError& error) {
  if (error.kind() == TreeError::Kind::Malformed && error.codec_error())
    return FramingError::malformed(*error.codec_error());
  return FramingError::malformed(CodecError::invalid_value("credential_type"));
}

template <class T>
bool holds(const MlsMessage& message) {
  return std::holds_alternative<T>(message.body);
}

// Welcome and GroupInfo share one alternative, so the variant alone cannot tell them apart and the
// wire format must be consulted too. A wire format outside the enumerators yields false.
bool body_matches(const MlsMessage& message) {
  switch (message.wire_format) {
    case WireFormat::PublicMessage:
      return holds<PublicMessage>(message);
    case WireFormat::PrivateMessage:
      return holds<PrivateMessage>(message);
    case WireFormat::KeyPackage:
      return holds<KeyPackage>(message);
    case WireFormat::Welcome:
    case WireFormat::GroupInfo:
      return holds<UndecodedBody>(message);
  }
  return false;
}

}  // namespace

Result<Bytes, FramingError> encode_mls_message(const MlsMessage& message) {
  // The header below is written from wire_format but the body from the variant, so a mismatch
  // would produce a header that announces a different body.
  if (!body_matches(message))
    return fail(FramingError::malformed(CodecError::invalid_value("wire_format")));
  codec::Writer writer;
  writer.u16(kProtocolVersionMls10);
  writer.u16(static_cast<std::uint16_t>(message.wire_format));
  if (const auto* m = std::get_if<PublicMessage>(&message.body)) {
    MARVEK_TRY_VOID(lift(codec::write_public_message(writer, *m)));
  } else if (const auto* p = std::get_if<PrivateMessage>(&message.body)) {
    MARVEK_TRY_VOID(lift(codec::write_private_message(writer, *p)));
  } else if (const auto* k = std::get_if<KeyPackage>(&message.body)) {
    auto bytes = encode_key_package(*k);
    if (!bytes) return fail(from_tree(bytes.error()));
    // Written without a length prefix, since the key package is the rest of the message.
    writer.fixed(*bytes);
  } else {
    writer.fixed(std::get<UndecodedBody>(message.body).bytes);
  }
  return std::move(writer).take();
}

Result<MlsMessage, FramingError> decode_mls_message(ByteView input, const CredentialTypes& types) {
  codec::Reader reader(input);
  const std::uint16_t version = MARVEK_TRY(lift(reader.u16("version")));
  // Checked before anything else is read, as the layout after the version is only known for this
  // one: the bytes 0, 2, 0, 1 give UnsupportedVersion(2).
  if (version != kProtocolVersionMls10) return fail(FramingError::unsupported_version(version));
  const std::uint16_t wire_format = MARVEK_TRY(lift(reader.u16("wire_format")));
  MlsMessage message;
  // Switches on the raw number rather than a cast enum, so an unknown value such as 0 or 6 lands
  // in the default.
  switch (wire_format) {
    case 1:
      message.wire_format = WireFormat::PublicMessage;
      message.body = MARVEK_TRY(lift(codec::read_public_message(reader, types)));
      break;
    case 2:
      message.wire_format = WireFormat::PrivateMessage;
      message.body = MARVEK_TRY(lift(codec::read_private_message(reader)));
      break;
    case 3:
    case 4: {
      message.wire_format = static_cast<WireFormat>(wire_format);
      // Takes whatever is left, even nothing: the input 0, 1, 0, 4 becomes a GroupInfo with an
      // empty body.
      const ByteView rest = MARVEK_TRY(lift(reader.fixed(reader.remaining(), "body")));
      message.body = UndecodedBody{Bytes(rest.begin(), rest.end())};
      break;
    }
    case 5: {
      message.wire_format = WireFormat::KeyPackage;
      // Hands over all remaining bytes, so bytes after the key package are for decode_key_package
      // to judge; finish() below finds the reader already at its end.
      const ByteView rest = MARVEK_TRY(lift(reader.fixed(reader.remaining(), "key_package")));
      auto kp = decode_key_package(rest, types);
      if (!kp) return fail(from_tree(kp.error()));
      message.body = std::move(*kp);
      break;
    }
    default:
      return fail(FramingError::malformed(CodecError::invalid_value("wire_format")));
  }
  // Matters for public and private messages, whose readers stop after their last field; without
  // it, extra bytes would be dropped silently.
  MARVEK_TRY_VOID(lift(reader.finish()));
  return message;
}

}  // namespace marvek::mls
