/*
 * Encodes, signs, encrypts and opens the Welcome that brings new members into a group. The
 * GroupInfo is encrypted once under a key derived from the joiner secret, and that secret is then
 * encrypted separately to each recipient's init key; opening runs the same two layers in reverse.
 * The GroupInfo has to be signed before it is sealed, because sealing encodes whatever signature
 * it holds. Opening does not check that signature: verify_group_info does, once the caller has the
 * signer's public key. Encoders and decoders here must keep the same field order, and codec and
 * suite errors are lifted to GroupError.
 */
#include "mls/welcome/welcome.hpp"

#include <algorithm>
#include <utility>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace marvek::mls {

namespace {

// The reader hands out views, so decoded fields are copied to outlive the input; open_welcome, for
// one, decodes from a local buffer.
Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Writes all of the GroupInfo but its signature. Signing, verification and the wire form share
// this function, so the signed bytes are exactly the start of the encoded message.
Result<void, CodecError> write_group_info_tbs(codec::Writer& writer, const GroupInfo& info) {
  // The context goes in without a length prefix, since decode_group_info reads its fields directly
  // from the stream.
  writer.fixed(MARVEK_TRY(info.group_context.encode()));
  MARVEK_TRY_VOID(codec::write_extensions(writer, info.extensions));
  MARVEK_TRY_VOID(writer.vector(info.confirmation_tag));
  writer.u32(info.signer);
  return {};
}

Result<Bytes, GroupError> group_info_tbs(const GroupInfo& info) {
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(write_group_info_tbs(writer, info)));
  return std::move(writer).take();
}

// The result holds secrets in an ordinary buffer, which the caller has to wipe.
Result<Bytes, CodecError> encode_group_secrets(const GroupSecrets& secrets) {
  codec::Writer writer;
  MARVEK_TRY_VOID(writer.vector(secrets.joiner_secret.view()));
  // The presence flag is written in either case and the value follows just when there is one,
  // which is how the decoder knows whether to read it.
  writer.optional(secrets.path_secret.has_value());
  if (secrets.path_secret) MARVEK_TRY_VOID(writer.vector(secrets.path_secret->view()));
  MARVEK_TRY_VOID(writer.vector({}));  // no pre-shared keys
  return std::move(writer).take();
}

Result<GroupSecrets, GroupError> decode_group_secrets(ByteView input) {
  codec::Reader reader(input);
  GroupSecrets out;
  out.joiner_secret = SecretBytes(MARVEK_TRY(lift_group(reader.vector("joiner_secret"))));
  if (MARVEK_TRY(lift_group(reader.optional("path_secret"))))
    out.path_secret = SecretBytes(MARVEK_TRY(lift_group(reader.vector("path_secret"))));
  const ByteView psks = MARVEK_TRY(lift_group(reader.vector("psks")));
  // A non-empty list is refused and not skipped: the welcome key is derived here from the joiner
  // secret alone, with no input for pre-shared keys.
  if (!psks.empty()) return fail(GroupError::unsupported_proposal(4));
  MARVEK_TRY_VOID(lift_group(reader.finish()));
  return out;
}

}  // namespace

namespace codec {

// The version and suite are read as plain numbers without being judged; decode_group_info checks
// the version itself.
Result<GroupContext, CodecError> read_group_context(Reader& reader) {
  GroupContext c;
  c.version = MARVEK_TRY(reader.u16("version"));
  c.cipher_suite = MARVEK_TRY(reader.u16("cipher_suite"));
  c.group_id = to_bytes(MARVEK_TRY(reader.vector("group_id")));
  c.epoch = MARVEK_TRY(reader.u64("epoch"));
  c.tree_hash = to_bytes(MARVEK_TRY(reader.vector("tree_hash")));
  c.confirmed_transcript_hash = to_bytes(MARVEK_TRY(reader.vector("confirmed_transcript_hash")));
  c.extensions = MARVEK_TRY(read_extensions(reader));
  return c;
}

}  // namespace codec

Result<Bytes, GroupError> encode_group_info(const GroupInfo& info) {
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(write_group_info_tbs(writer, info)));
  MARVEK_TRY_VOID(lift_group(writer.vector(info.signature)));
  return std::move(writer).take();
}

Result<GroupInfo, GroupError> decode_group_info(ByteView input) {
  codec::Reader reader(input);
  GroupInfo info;
  info.group_context = MARVEK_TRY(lift_group(codec::read_group_context(reader)));
  // Checked before the remaining fields are read, so that a message of another version is reported
  // as such and not as a later parsing error.
  if (info.group_context.version != kProtocolVersionMls10)
    return fail(GroupError::malformed(CodecError::invalid_value("version")));
  info.extensions = MARVEK_TRY(lift_group(codec::read_extensions(reader)));
  info.confirmation_tag = to_bytes(MARVEK_TRY(lift_group(reader.vector("confirmation_tag"))));
  info.signer = MARVEK_TRY(lift_group(reader.u32("signer")));
  info.signature = to_bytes(MARVEK_TRY(lift_group(reader.vector("signature"))));
  MARVEK_TRY_VOID(lift_group(reader.finish()));
  return info;
}

Result<Bytes, GroupError> encode_welcome(const Welcome& welcome) {
  codec::Writer writer;
  writer.u16(welcome.cipher_suite);
  // Writes the entries one after another; nested() puts them in the message as a single
  // length-prefixed list, which read_list takes apart again.
  const auto write_secrets = [&](codec::Writer& inner) -> Result<void, CodecError> {
    for (const auto& s : welcome.secrets) {
      MARVEK_TRY_VOID(inner.vector(s.new_member));
      MARVEK_TRY_VOID(inner.vector(s.encrypted_group_secrets.kem_output));
      MARVEK_TRY_VOID(inner.vector(s.encrypted_group_secrets.ciphertext));
    }
    return {};
  };
  MARVEK_TRY_VOID(lift_group(writer.nested(write_secrets)));
  MARVEK_TRY_VOID(lift_group(writer.vector(welcome.encrypted_group_info)));
  return std::move(writer).take();
}

Result<Welcome, GroupError> decode_welcome(ByteView input) {
  codec::Reader reader(input);
  Welcome welcome;
  welcome.cipher_suite = MARVEK_TRY(lift_group(reader.u16("cipher_suite")));
  const auto read_secrets = [](codec::Reader& r) -> Result<EncryptedGroupSecrets, CodecError> {
    EncryptedGroupSecrets s;
    s.new_member = to_bytes(MARVEK_TRY(r.vector("new_member")));
    s.encrypted_group_secrets.kem_output = to_bytes(MARVEK_TRY(r.vector("kem_output")));
    s.encrypted_group_secrets.ciphertext = to_bytes(MARVEK_TRY(r.vector("ciphertext")));
    return s;
  };
  welcome.secrets = MARVEK_TRY(lift_group(codec::read_list(reader, "secrets", read_secrets)));
  welcome.encrypted_group_info =
      to_bytes(MARVEK_TRY(lift_group(reader.vector("encrypted_group_info"))));
  MARVEK_TRY_VOID(lift_group(reader.finish()));
  return welcome;
}

// The old signature is not part of the signed bytes, so signing again is possible, and on failure
// it stays as it was. Any later change to the other fields makes the new signature invalid.
Result<void, GroupError> sign_group_info(GroupInfo& info, const CipherSuite& suite,
                                         ByteView signature_private_key) {
  const Bytes tbs = MARVEK_TRY(group_info_tbs(info));
  info.signature =
      MARVEK_TRY(lift_group(suite.sign_with_label(signature_private_key, "GroupInfoTBS", tbs)));
  return {};
}

Result<void, GroupError> verify_group_info(const GroupInfo& info, const CipherSuite& suite,
                                           ByteView signer_public_key) {
  // The signed bytes are rebuilt from the decoded fields and not taken from the input, so decoding
  // and encoding must round-trip exactly. The label has to equal the one used for signing.
  const Bytes tbs = MARVEK_TRY(group_info_tbs(info));
  if (!suite.verify_with_label(signer_public_key, "GroupInfoTBS", tbs, info.signature))
    return fail(GroupError::bad_group_info_signature());
  return {};
}

Result<Welcome, GroupError> seal_welcome(const CipherSuite& suite, const GroupInfo& group_info,
                                         ByteView joiner_secret,
                                         const std::vector<WelcomeRecipient>& recipients,
                                         RandomSource& random) {
  // Key and nonce both follow from the joiner secret, so one joiner secret must not seal two
  // different GroupInfos: that would repeat a nonce under the same key.
  const auto key = MARVEK_TRY(lift_group(welcome_key_from_joiner(suite, joiner_secret)));
  const Bytes encoded_info = MARVEK_TRY(encode_group_info(group_info));
  Welcome welcome;
  welcome.cipher_suite = suite.id();
  // This has to come before the loop, because the ciphertext is the context of every recipient's
  // encryption and ties the secrets to this GroupInfo.
  welcome.encrypted_group_info =
      MARVEK_TRY(lift_group(suite.aead_seal(key.key.view(), key.nonce.view(), {}, encoded_info)));
  for (const auto& recipient : recipients) {
    GroupSecrets secrets;
    secrets.joiner_secret = SecretBytes(joiner_secret);
    // A recipient without a path secret still gets the joiner secret, with the path secret encoded
    // as absent.
    if (recipient.path_secret) secrets.path_secret = recipient.path_secret->clone();
    auto plain = MARVEK_TRY(lift_group(encode_group_secrets(secrets)));
    // The copy must be made before the wipe. Despite its name, `wiped` holds the live plaintext,
    // and `plain` is the buffer that gets cleared.
    const SecretBytes wiped(plain);
    secure_wipe(plain.data(), plain.size());
    auto sealed = MARVEK_TRY(lift_group(suite.encrypt_with_label(
        recipient.init_key, "Welcome", welcome.encrypted_group_info, wiped.view(), random)));
    // The reference is stored in the clear so that a joiner can find its own entry in
    // open_welcome.
    welcome.secrets.push_back(EncryptedGroupSecrets{recipient.key_package_ref, std::move(sealed)});
  }
  return welcome;
}

Result<OpenedWelcome, GroupError> open_welcome(const CipherSuite& suite, const Welcome& welcome,
                                               ByteView key_package_ref,
                                               ByteView init_private_key) {
  if (welcome.cipher_suite != suite.id())
    return fail(GroupError::wrong_suite(welcome.cipher_suite));
  const auto it = std::find_if(welcome.secrets.begin(), welcome.secrets.end(), [&](const auto& s) {
    // The four-iterator form also compares lengths, so a mere prefix does not match. If a
    // reference occurs twice, the first entry is used.
    return std::equal(s.new_member.begin(), s.new_member.end(), key_package_ref.begin(),
                      key_package_ref.end());
  });
  if (it == welcome.secrets.end()) return fail(GroupError::no_matching_key_package());
  // The encrypted GroupInfo must be the same bytes as at sealing; if it was altered, decryption
  // already fails here.
  Bytes plain = MARVEK_TRY(lift_group(suite.decrypt_with_label(
      init_private_key, "Welcome", welcome.encrypted_group_info,
      it->encrypted_group_secrets.kem_output, it->encrypted_group_secrets.ciphertext)));
  const SecretBytes wiped(plain);
  secure_wipe(plain.data(), plain.size());
  // The GroupInfo starts out empty because the key that opens it depends on the joiner secret
  // decoded here.
  OpenedWelcome out{MARVEK_TRY(decode_group_secrets(wiped.view())), {}};
  const auto key =
      MARVEK_TRY(lift_group(welcome_key_from_joiner(suite, out.secrets.joiner_secret.view())));
  const Bytes info = MARVEK_TRY(lift_group(
      suite.aead_open(key.key.view(), key.nonce.view(), {}, welcome.encrypted_group_info)));
  out.group_info = MARVEK_TRY(decode_group_info(info));
  return out;
}

}  // namespace marvek::mls
