/*
 * Encodes and decodes the framed content of MLS messages, and builds the byte strings that
 * signatures and membership tags are computed over. Decoding keeps a proposal or commit body as
 * raw bytes, so the skip functions walk its structure just to learn where it ends and whether it
 * is well-formed. Signing and verifying both rebuild their input through write_tbs, so the two
 * sides agree byte for byte. The codec functions report CodecError, which lift turns into
 * FramingError for the functions outside that namespace.
 */
#include "mls/framing/content.hpp"

#include <utility>

namespace marvek::mls {

namespace codec {

namespace {

// A field read only to step over it.
template <class T>
Result<void, CodecError> drop(Result<T, CodecError> r) {
  if (!r) return fail(std::move(r).error());
  return {};
}

// A leaf node or key package inside a proposal or commit: only whether it is well-formed
// matters here, so its refusals become codec errors.
CodecError as_codec(const TreeError& error) {
  // A codec error keeps its own kind and field name. Any other refusal of the leaf is reported as
  // a bad credential_type, so its details end here.
  if (error.codec_error()) return *error.codec_error();
  return CodecError::invalid_value("credential_type");
}

Result<void, CodecError> skip_leaf_node(Reader& reader, const CredentialTypes& types) {
  auto leaf = read_leaf_node(reader, types);
  if (!leaf) return fail(as_codec(leaf.error()));
  return {};
}

Result<void, CodecError> skip_extensions(Reader& reader) {
  MARVEK_TRY_VOID(drop(read_extensions(reader)));
  return {};
}

// Each element of a vector of structures; an element that reads nothing is invalid.
template <class SkipOne>
Result<void, CodecError> skip_list(Reader& reader, std::string_view field, SkipOne skip_one) {
  // The inner reader is bounded by the vector, so an element cannot run into the bytes behind it.
  // The outer reader already stands past the whole vector when the loop starts.
  auto inner = MARVEK_TRY(reader.nested(field));
  while (!inner.empty()) {
    const std::size_t before = inner.position();
    MARVEK_TRY_VOID(skip_one(inner));
    if (inner.position() == before) return fail(CodecError::invalid_value(field));
  }
  return {};
}

// The fields have no tags or overall length, so they must be stepped over in exactly the order of
// the encoding; a swapped pair would read one field's bytes as another's length.
Result<void, CodecError> skip_key_package(Reader& reader, const CredentialTypes& types) {
  MARVEK_TRY_VOID(drop(reader.u16("version")));
  MARVEK_TRY_VOID(drop(reader.u16("cipher_suite")));
  MARVEK_TRY_VOID(drop(reader.vector("init_key")));
  MARVEK_TRY_VOID(skip_leaf_node(reader, types));
  MARVEK_TRY_VOID(skip_extensions(reader));
  MARVEK_TRY_VOID(drop(reader.vector("signature")));
  return {};
}

// A proposal starts with a two-byte type and has no length of its own, so the extent of an unknown
// type cannot be found and it has to be refused. A remove proposal, for example, is 2 bytes of
// type and 4 of index, 6 in all.
Result<void, CodecError> skip_proposal(Reader& reader, const CredentialTypes& types) {
  const std::uint16_t type = MARVEK_TRY(reader.u16("proposal_type"));
  switch (type) {
    case 1:  // add
      return skip_key_package(reader, types);
    case 2:  // update
      return skip_leaf_node(reader, types);
    case 3:  // remove
      MARVEK_TRY_VOID(drop(reader.u32("removed")));
      return {};
    case 4: {  // psk
      const std::uint8_t psk_type = MARVEK_TRY(reader.u8("psktype"));
      // The two kinds differ only in how the key is named: kind 1 by a single identifier, kind 2
      // by usage, group and epoch. The nonce after the branches is common to both.
      if (psk_type == 1) {
        MARVEK_TRY_VOID(drop(reader.vector("psk_id")));
      } else if (psk_type == 2) {
        MARVEK_TRY_VOID(drop(reader.u8("usage")));
        MARVEK_TRY_VOID(drop(reader.vector("psk_group_id")));
        MARVEK_TRY_VOID(drop(reader.u64("psk_epoch")));
      } else {
        return fail(CodecError::invalid_value("psktype"));
      }
      MARVEK_TRY_VOID(drop(reader.vector("psk_nonce")));
      return {};
    }
    case 5:  // reinit
      MARVEK_TRY_VOID(drop(reader.vector("group_id")));
      MARVEK_TRY_VOID(drop(reader.u16("version")));
      MARVEK_TRY_VOID(drop(reader.u16("cipher_suite")));
      return skip_extensions(reader);
    case 6:  // external_init
      MARVEK_TRY_VOID(drop(reader.vector("kem_output")));
      return {};
    case 7:  // group_context_extensions
      return skip_extensions(reader);
    default:
      // Other proposal types have no encoding this engine knows.
      return fail(CodecError::invalid_value("proposal_type"));
  }
}

// A commit can carry a proposal in full or refer to one sent earlier. The reference is opaque
// here: its bytes are bounded by their length, but whether it matches a known proposal is not
// checked.
Result<void, CodecError> skip_proposal_or_ref(Reader& reader, const CredentialTypes& types) {
  const std::uint8_t type = MARVEK_TRY(reader.u8("proposal_or_ref_type"));
  if (type == 1) return skip_proposal(reader, types);
  if (type == 2) return drop(reader.vector("proposal_ref"));
  return fail(CodecError::invalid_value("proposal_or_ref_type"));
}

Result<void, CodecError> skip_hpke_ciphertext(Reader& reader) {
  MARVEK_TRY_VOID(drop(reader.vector("kem_output")));
  return drop(reader.vector("ciphertext"));
}

Result<void, CodecError> skip_update_path_node(Reader& reader) {
  MARVEK_TRY_VOID(drop(reader.vector("encryption_key")));
  return skip_list(reader, "encrypted_path_secret", skip_hpke_ciphertext);
}

Result<void, CodecError> skip_commit(Reader& reader, const CredentialTypes& types) {
  // skip_list passes just the reader to its callback, so the credential types are captured here.
  const auto proposal_or_ref = [&types](Reader& r) { return skip_proposal_or_ref(r, types); };
  MARVEK_TRY_VOID(skip_list(reader, "proposals", proposal_or_ref));
  // Without a path the commit ends at this presence byte. The shortest body this walk accepts is
  // thus two zero bytes: an empty proposal list and no path.
  if (!MARVEK_TRY(reader.optional("path"))) return {};
  MARVEK_TRY_VOID(skip_leaf_node(reader, types));
  return skip_list(reader, "nodes", skip_update_path_node);
}

}  // namespace

Result<void, CodecError> write_sender(Writer& writer, const Sender& sender) {
  writer.u8(static_cast<std::uint8_t>(sender.type));
  // The index is written for these two types alone. read_sender expects it after tags 1 and 2, so
  // the enumerators must keep those values or the fields that follow would be read from the wrong
  // place.
  if (sender.type == SenderType::Member || sender.type == SenderType::External)
    writer.u32(sender.index);
  return {};
}

Result<Sender, CodecError> read_sender(Reader& reader) {
  const std::uint8_t type = MARVEK_TRY(reader.u8("sender_type"));
  Sender sender;
  switch (type) {
    case 1:
    case 2:
      sender.type = static_cast<SenderType>(type);
      // Both tags have the same four-byte layout; the choice only gives the error the right field
      // name. For tags 3 and 4 the index keeps its default value.
      sender.index = MARVEK_TRY(reader.u32(type == 1 ? "leaf_index" : "sender_index"));
      return sender;
    case 3:
    case 4:
      sender.type = static_cast<SenderType>(type);
      return sender;
    default:
      return fail(CodecError::invalid_value("sender_type"));
  }
}

Result<ContentType, CodecError> read_content_type(Reader& reader) {
  const std::uint8_t type = MARVEK_TRY(reader.u8("content_type"));
  // The range check comes before the cast, so later code can treat a type that is neither
  // Application nor Proposal as Commit.
  if (type < 1 || type > 3) return fail(CodecError::invalid_value("content_type"));
  return static_cast<ContentType>(type);
}

Result<void, CodecError> write_content_body(Writer& writer, ContentType type, ByteView body) {
  // Application data is held without its length, which is added here. A proposal or commit body is
  // held already encoded, as read_content_body returns it, so it goes out unchanged; its structure
  // is not checked on the way out.
  if (type == ContentType::Application) return writer.vector(body);
  writer.fixed(body);
  return {};
}

Result<Bytes, CodecError> read_content_body(Reader& reader, ContentType type,
                                            const CredentialTypes& types) {
  if (type == ContentType::Application) {
    const ByteView data = MARVEK_TRY(reader.vector("application_data"));
    return Bytes(data.begin(), data.end());
  }
  // The body's extent is known only once its structure is read; a copy of the reader walks it.
  Reader walk = reader;
  // Only the copy moves during the walk, so a malformed body leaves the caller's reader at the
  // start of the body.
  if (type == ContentType::Proposal)
    MARVEK_TRY_VOID(skip_proposal(walk, types));
  else
    MARVEK_TRY_VOID(skip_commit(walk, types));
  // Both readers share one input, so the difference of their positions is the body's size. For a
  // remove proposal the walk ends 6 bytes ahead, and those 6 bytes are taken here. Keeping them
  // exactly as received means that signatures are later checked over the sender's own encoding.
  const ByteView body = MARVEK_TRY(reader.fixed(walk.position() - reader.position(), "body"));
  return Bytes(body.begin(), body.end());
}

// The content type precedes the body because the reader needs it to know how the body is laid out.
// After a failure the writer keeps the fields already written, so its contents should not be used.
Result<void, CodecError> write_framed_content(Writer& writer, const FramedContent& content) {
  MARVEK_TRY_VOID(writer.vector(content.group_id));
  writer.u64(content.epoch);
  MARVEK_TRY_VOID(write_sender(writer, content.sender));
  MARVEK_TRY_VOID(writer.vector(content.authenticated_data));
  writer.u8(static_cast<std::uint8_t>(content.content_type));
  return write_content_body(writer, content.content_type, content.body);
}

Result<FramedContent, CodecError> read_framed_content(Reader& reader,
                                                      const CredentialTypes& types) {
  FramedContent content;
  const ByteView group_id = MARVEK_TRY(reader.vector("group_id"));
  // The vector read gives a view into the input; copying it lets the content outlive the message
  // buffer.
  content.group_id.assign(group_id.begin(), group_id.end());
  content.epoch = MARVEK_TRY(reader.u64("epoch"));
  content.sender = MARVEK_TRY(read_sender(reader));
  const ByteView aad = MARVEK_TRY(reader.vector("authenticated_data"));
  content.authenticated_data.assign(aad.begin(), aad.end());
  content.content_type = MARVEK_TRY(read_content_type(reader));
  content.body = MARVEK_TRY(read_content_body(reader, content.content_type, types));
  return content;
}

Result<void, CodecError> write_auth_data(Writer& writer, const FramedContentAuthData& auth,
                                         ContentType type) {
  MARVEK_TRY_VOID(writer.vector(auth.signature));
  // Nothing in the encoding says whether a confirmation tag follows. Writer and reader must
  // therefore be given the same content type, and a tag set on anything but a commit is left out.
  if (type == ContentType::Commit) MARVEK_TRY_VOID(writer.vector(auth.confirmation_tag));
  return {};
}

Result<FramedContentAuthData, CodecError> read_auth_data(Reader& reader, ContentType type) {
  FramedContentAuthData auth;
  const ByteView signature = MARVEK_TRY(reader.vector("signature"));
  auth.signature.assign(signature.begin(), signature.end());
  if (type == ContentType::Commit) {
    const ByteView tag = MARVEK_TRY(reader.vector("confirmation_tag"));
    auth.confirmation_tag.assign(tag.begin(), tag.end());
  }
  return auth;
}

}  // namespace codec

namespace {

Result<void, FramingError> lift(Result<void, CodecError> r) {
  if (!r) return fail(FramingError::malformed(r.error()));
  return {};
}

// Decides which senders have the group context added to the signed bytes. Signer and verifier both
// come through here, so changing the answer for a type changes what its signatures cover.
bool carries_context(SenderType type) {
  return type == SenderType::Member || type == SenderType::NewMemberCommit;
}

// Binds the signature to the protocol version and wire format as well as the content, so a
// signature made for one wire format does not verify under another.
Result<void, FramingError> write_tbs(codec::Writer& writer, WireFormat wire_format,
                                     const FramedContent& content, ByteView group_context) {
  writer.u16(kProtocolVersionMls10);
  writer.u16(static_cast<std::uint16_t>(wire_format));
  MARVEK_TRY_VOID(lift(codec::write_framed_content(writer, content)));
  // The context goes in as it is, with no length before it, so the caller must pass it already
  // serialized. For other sender types the argument is ignored and may be empty.
  if (carries_context(content.sender.type)) writer.fixed(group_context);
  return {};
}

}  // namespace

Result<Bytes, FramingError> framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                                               ByteView group_context) {
  codec::Writer writer;
  MARVEK_TRY_VOID(write_tbs(writer, wire_format, content, group_context));
  return std::move(writer).take();
}

Result<Bytes, FramingError> sign_framed_content(const CipherSuite& suite,
                                                ByteView signature_private_key,
                                                WireFormat wire_format,
                                                const FramedContent& content,
                                                ByteView group_context) {
  const Bytes tbs = MARVEK_TRY(framed_content_tbs(wire_format, content, group_context));
  // The label has to be the same text as in verify_framed_content, since it is part of what is
  // signed; a change on one side alone makes verification fail.
  auto signature = suite.sign_with_label(signature_private_key, "FramedContentTBS", tbs);
  if (!signature) return fail(FramingError::suite(signature.error()));
  return std::move(*signature);
}

Result<void, FramingError> verify_framed_content(const CipherSuite& suite,
                                                 ByteView signature_public_key,
                                                 const AuthenticatedContent& content,
                                                 ByteView group_context) {
  // The signed bytes are rebuilt from the decoded content and the verifier's own group context. A
  // member who signed under a different context therefore fails here in the same way as one with a
  // wrong key.
  const Bytes tbs =
      MARVEK_TRY(framed_content_tbs(content.wire_format, content.content, group_context));
  if (!suite.verify_with_label(signature_public_key, "FramedContentTBS", tbs,
                               content.auth.signature))
    return fail(FramingError::bad_signature());
  return {};
}

namespace {

// AuthenticatedContentTBM: FramedContentTBS, then FramedContentAuthData.
Result<Bytes, FramingError> content_tbm(const AuthenticatedContent& content,
                                        ByteView group_context) {
  codec::Writer writer;
  MARVEK_TRY_VOID(write_tbs(writer, content.wire_format, content.content, group_context));
  // The authentication data is part of the input, so the signature, and for a commit the
  // confirmation tag, must be filled in before a membership tag is computed. Setting either one
  // afterwards makes the tag invalid.
  MARVEK_TRY_VOID(lift(codec::write_auth_data(writer, content.auth, content.content.content_type)));
  return std::move(writer).take();
}

}  // namespace

Result<Bytes, FramingError> membership_tag(const CipherSuite& suite, ByteView membership_key,
                                           const AuthenticatedContent& content,
                                           ByteView group_context) {
  const Bytes tbm = MARVEK_TRY(content_tbm(content, group_context));
  return suite.mac(membership_key, tbm);
}

// The received tag is a separate argument and takes no part in the input of the MAC. An encoding
// failure is reported as malformed, apart from a tag that does not match.
Result<void, FramingError> verify_membership_tag(const CipherSuite& suite, ByteView membership_key,
                                                 const AuthenticatedContent& content,
                                                 ByteView group_context, ByteView tag) {
  const Bytes tbm = MARVEK_TRY(content_tbm(content, group_context));
  if (!suite.verify_mac(membership_key, tbm, tag)) return fail(FramingError::bad_membership_tag());
  return {};
}

// The hash goes to the MAC directly, with no encoding step that could fail, so this returns plain
// bytes rather than a Result. For a commit the value belongs in the authentication data before
// membership_tag is called.
Bytes confirmation_tag(const CipherSuite& suite, ByteView confirmation_key,
                       ByteView confirmed_transcript_hash) {
  return suite.mac(confirmation_key, confirmed_transcript_hash);
}

}  // namespace marvek::mls
