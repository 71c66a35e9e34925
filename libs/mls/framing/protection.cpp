/*
 * Turns content into sealed MLS messages and back for a single epoch, with the group context
 * encoded once and fed to every signature and membership tag. Private sealing signs, encodes, pads
 * and encrypts, then encrypts the sender data last, because its key depends on the finished
 * ciphertext; opening starts from that sender data and works inwards. The state that moves is the
 * ratchets of the secret tree: sealing takes the next generation, opening takes the one the
 * message names and restores the ratchet on failure. Both directions must derive identical nonces
 * and AAD, so they share the helpers at the top.
 */
#include "mls/framing/protection.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace marvek::mls {

namespace {

constexpr std::size_t kReuseGuardSize = 4;

// A plain overload for void, which overload resolution prefers to the template below; the template
// dereferences the result, and a void result holds no value to move out.
Result<void, FramingError> lift(Result<void, CodecError> r) {
  if (!r) return fail(FramingError::malformed(r.error()));
  return {};
}

template <class T>
Result<T, FramingError> lift(Result<T, CodecError> r) {
  if (!r) return fail(FramingError::malformed(r.error()));
  return std::move(*r);
}

template <class T>
Result<T, FramingError> lift_suite(Result<T, SuiteError> r) {
  if (!r) return fail(FramingError::suite(r.error()));
  return std::move(*r);
}

// The schedule error stays inside the framing error, so a caller can still tell a generation that
// is too old from one that was reused.
template <class T>
Result<T, FramingError> lift_ratchet(Result<T, ScheduleError> r) {
  if (!r) return fail(FramingError::ratchet(r.error()));
  return std::move(*r);
}

// A buffer that holds plaintext while it is built or read, wiped when it goes.
struct WipedBytes {
  Bytes bytes;
  // Runs on every way out of the scope, including the early returns of MARVEK_TRY, and clears the
  // buffer held at that moment.
  ~WipedBytes() { secure_wipe(bytes.data(), bytes.size()); }
};

// Proposals and commits share one ratchet and so one run of generations: a member's first proposal
// is generation 0 and a commit after it is generation 1, while its application messages count from
// 0 on their own.
RatchetKind ratchet_kind(ContentType type) {
  return type == ContentType::Application ? RatchetKind::Application : RatchetKind::Handshake;
}

// The ratchet nonce with the reuse guard XORed into its first four bytes.
SecretBytes guarded_nonce(const SecretBytes& nonce, ByteView reuse_guard) {
  // Works on a clone, so the nonce that came from the ratchet is unchanged. XOR is its own inverse
  // in effect: sealer and opener call this with the same guard and get the same nonce, for example
  // 0x5a with guard byte 0x0f gives 0x55. The guard must hold at least four bytes, as both callers
  // provide.
  SecretBytes out = nonce.clone();
  auto bytes = out.mutable_view();
  for (std::size_t i = 0; i < kReuseGuardSize && i < bytes.size(); ++i) bytes[i] ^= reuse_guard[i];
  return out;
}

// PrivateContentAAD.
Result<Bytes, FramingError> content_aad(ByteView group_id, std::uint64_t epoch, ContentType type,
                                        ByteView authenticated_data) {
  // Field order and widths are part of what the AEAD authenticates, so a change here stops every
  // message sealed with the old layout from opening. The two length-prefixed vectors are the steps
  // that can fail.
  codec::Writer writer;
  MARVEK_TRY_VOID(lift(writer.vector(group_id)));
  writer.u64(epoch);
  writer.u8(static_cast<std::uint8_t>(type));
  MARVEK_TRY_VOID(lift(writer.vector(authenticated_data)));
  return std::move(writer).take();
}

// SenderDataAAD.
Result<Bytes, FramingError> sender_data_aad(ByteView group_id, std::uint64_t epoch,
                                            ContentType type) {
  // Leaves out authenticated_data, so altered authenticated data still lets the sender data open
  // and is caught only when the content is decrypted.
  codec::Writer writer;
  MARVEK_TRY_VOID(lift(writer.vector(group_id)));
  writer.u64(epoch);
  writer.u8(static_cast<std::uint8_t>(type));
  return std::move(writer).take();
}

struct SenderDataKey {
  SecretBytes key;
  SecretBytes nonce;
};

// The sender-data key and nonce, from the first Nh bytes of the content ciphertext.
Result<SenderDataKey, FramingError> sender_data_key(const CipherSuite& suite, ByteView secret,
                                                    ByteView ciphertext) {
  // A ciphertext shorter than the hash is used whole, since first() must not run past the end.
  // With a 32-byte hash, a change in bytes 0 to 31 gives another sender-data key, while a change
  // at byte 32 or later shows up only in the content.
  const ByteView sample = ciphertext.first(std::min(ciphertext.size(), suite.hash_size()));
  SenderDataKey out;
  // Key and nonce come from the same secret and sample; the differing labels are what keeps the
  // two outputs apart.
  out.key =
      MARVEK_TRY(lift_suite(suite.expand_with_label(secret, "key", sample, suite.aead_key_size())));
  out.nonce = MARVEK_TRY(
      lift_suite(suite.expand_with_label(secret, "nonce", sample, suite.aead_nonce_size())));
  return out;
}

}  // namespace

// Keeps a pointer to the suite, so the suite must outlive the framer. The secret tree is built
// from config_.ratchet, not from the moved-from parameter, which works because config_ is declared
// before secret_tree_ and is therefore initialized first.
EpochFramer::EpochFramer(const CipherSuite& suite, GroupContext context, Bytes encoded_context,
                         std::uint32_t leaves, FramingSecrets secrets, FramingConfig config)
    : suite_(&suite),
      context_(std::move(context)),
      encoded_context_(std::move(encoded_context)),
      leaves_(leaves),
      sender_data_secret_(std::move(secrets.sender_data_secret)),
      membership_key_(std::move(secrets.membership_key)),
      config_(std::move(config)),
      secret_tree_(suite, std::move(secrets.encryption_secret), leaves, config_.ratchet) {}

Result<EpochFramer, FramingError> EpochFramer::create(const CipherSuite& suite,
                                                      const GroupContext& context,
                                                      std::uint32_t leaves, FramingSecrets secrets,
                                                      FramingConfig config) {
  // Encoded here so that a context that cannot be encoded fails creation and not a later seal or
  // open.
  Bytes encoded = MARVEK_TRY(lift(context.encode()));
  if (leaves == 0) return fail(FramingError::malformed(CodecError::invalid_value("leaves")));
  return EpochFramer(suite, context, std::move(encoded), leaves, std::move(secrets),
                     std::move(config));
}

// Copies the views of the caller into owned buffers and stamps on this epoch's group id and epoch
// number, so a caller cannot frame content for another group or epoch.
FramedContent EpochFramer::outgoing(const OutgoingContent& content, std::uint32_t own_leaf) const {
  FramedContent framed;
  framed.group_id = context_.group_id;
  framed.epoch = context_.epoch;
  framed.sender = {SenderType::Member, own_leaf};
  framed.authenticated_data.assign(content.authenticated_data.begin(),
                                   content.authenticated_data.end());
  framed.content_type = content.content_type;
  framed.body.assign(content.body.begin(), content.body.end());
  return framed;
}

Result<void, FramingError> EpochFramer::check_group(ByteView group_id, std::uint64_t epoch) const {
  // The group is compared first, so a message that differs in both reports the wrong group. The
  // epoch must match exactly: one behind is refused just like one ahead.
  if (!std::ranges::equal(group_id, context_.group_id)) return fail(FramingError::wrong_group());
  if (epoch != context_.epoch) return fail(FramingError::wrong_epoch(context_.epoch, epoch));
  return {};
}

Result<MlsMessage, FramingError> EpochFramer::seal(const OutgoingContent& content,
                                                   std::uint32_t own_leaf,
                                                   ByteView signature_private_key,
                                                   RandomSource& random, ByteView signature) {
  // Application data takes the private path whatever the policy says. On the public path `random`
  // is not touched.
  if (content.content_type != ContentType::Application && config_.wire_formats.handshake_as_public)
    return as_mls_message(
        MARVEK_TRY(seal_public(content, own_leaf, signature_private_key, signature)));
  return as_mls_message(
      MARVEK_TRY(seal_private(content, own_leaf, signature_private_key, random, signature)));
}

Result<PublicMessage, FramingError> EpochFramer::seal_public(const OutgoingContent& content,
                                                             std::uint32_t own_leaf,
                                                             ByteView signature_private_key,
                                                             ByteView signature) {
  // Checked here as well as in the routing of seal, because this method is public and can be
  // called directly.
  if (content.content_type == ContentType::Application)
    return fail(FramingError::application_in_public_message());
  AuthenticatedContent authenticated{WireFormat::PublicMessage, outgoing(content, own_leaf), {}};
  // Signing covers the wire format and the encoded context too, so a signature made for a private
  // message does not fit here. A signature handed in is used as it is, without being verified.
  if (signature.empty()) {
    authenticated.auth.signature =
        MARVEK_TRY(sign_framed_content(*suite_, signature_private_key, WireFormat::PublicMessage,
                                       authenticated.content, encoded_context_));
  } else {
    authenticated.auth.signature.assign(signature.begin(), signature.end());
  }
  // A confirmation tag passed along with a proposal is ignored.
  if (content.content_type == ContentType::Commit)
    authenticated.auth.confirmation_tag.assign(content.confirmation_tag.begin(),
                                               content.confirmation_tag.end());
  PublicMessage message;
  // Must come after the signature and the confirmation tag are in place, because the tag covers
  // both; filling either in later would make the receiver's check fail. The content is moved out
  // only afterwards for the same reason.
  message.membership_tag =
      MARVEK_TRY(membership_tag(*suite_, membership_key_.view(), authenticated, encoded_context_));
  message.content = std::move(authenticated.content);
  message.auth = std::move(authenticated.auth);
  return message;
}

Result<PrivateMessage, FramingError> EpochFramer::seal_private(const OutgoingContent& content,
                                                               std::uint32_t own_leaf,
                                                               ByteView signature_private_key,
                                                               RandomSource& random,
                                                               ByteView signature) {
  // Refused before any signing or any use of the secret tree. In a tree of 4 leaves, 3 is the last
  // index accepted.
  if (own_leaf >= leaves_)
    return fail(
        FramingError::unknown_sender(static_cast<std::uint8_t>(SenderType::Member), own_leaf));
  FramedContent framed = outgoing(content, own_leaf);
  // The framed body is one more copy of the plaintext.
  const struct BodyWipe {
    // A reference, so the wipe reaches the framed body itself. The guard is declared after
    // `framed` and so is destroyed before it, while the body still exists.
    Bytes& body;
    ~BodyWipe() { secure_wipe(body.data(), body.size()); }
  } wipe_body{framed.body};
  FramedContentAuthData auth;
  if (signature.empty()) {
    // Signs before encrypting and names the private wire format; open_content verifies with the
    // same format and context.
    auth.signature = MARVEK_TRY(sign_framed_content(
        *suite_, signature_private_key, WireFormat::PrivateMessage, framed, encoded_context_));
  } else {
    auth.signature.assign(signature.begin(), signature.end());
  }
  if (content.content_type == ContentType::Commit)
    auth.confirmation_tag.assign(content.confirmation_tag.begin(), content.confirmation_tag.end());

  // PrivateMessageContent: the body, the authentication data, then the zero padding.
  WipedBytes plaintext;
  {
    codec::Writer writer;
    MARVEK_TRY_VOID(lift(codec::write_content_body(writer, framed.content_type, framed.body)));
    MARVEK_TRY_VOID(lift(codec::write_auth_data(writer, auth, framed.content_type)));
    plaintext.bytes = std::move(writer).take();
  }
  if (config_.padding_block > 0) {
    // Rounds up to the next full block: 73 bytes with a block of 32 leave 9 over, so 23 zeros are
    // added to reach 96. A size that is already a multiple gets no padding.
    const std::size_t over = plaintext.bytes.size() % config_.padding_block;
    if (over != 0) plaintext.bytes.resize(plaintext.bytes.size() + config_.padding_block - over, 0);
  }

  // Drawn before the ratchet is asked for a key, so a failing random source, like a failure in
  // signing or encoding above, does not use up a generation.
  std::array<std::uint8_t, kReuseGuardSize> reuse_guard{};
  if (auto r = random.fill(reuse_guard); !r) return fail(FramingError::suite(r.error()));
  SenderRatchet* ratchet =
      MARVEK_TRY(lift_ratchet(secret_tree_.ratchet(own_leaf, ratchet_kind(content.content_type))));
  // Moves the ratchet on. The generation goes into the sender data below, which is how the
  // receiver finds the same key.
  const KeyAndNonce key = MARVEK_TRY(lift_ratchet(ratchet->next()));
  const SecretBytes nonce = guarded_nonce(key.nonce, reuse_guard);

  PrivateMessage message;
  message.group_id = framed.group_id;
  message.epoch = framed.epoch;
  message.content_type = framed.content_type;
  message.authenticated_data = framed.authenticated_data;
  const Bytes aad = MARVEK_TRY(content_aad(message.group_id, message.epoch, message.content_type,
                                           message.authenticated_data));
  message.ciphertext =
      MARVEK_TRY(lift_suite(suite_->aead_seal(key.key.view(), nonce.view(), aad, plaintext.bytes)));

  // SenderData: leaf index, generation, reuse guard.
  codec::Writer sender_data;
  // Twelve bytes in a fixed order, four each; open_private reads them back in this order and
  // accepts nothing after them.
  sender_data.u32(own_leaf);
  sender_data.u32(key.generation);
  sender_data.fixed(reuse_guard);
  // Needs the final ciphertext, since its first bytes are the sample the key is derived from.
  const SenderDataKey sd_key =
      MARVEK_TRY(sender_data_key(*suite_, sender_data_secret_.view(), message.ciphertext));
  const Bytes sd_aad =
      MARVEK_TRY(sender_data_aad(message.group_id, message.epoch, message.content_type));
  message.encrypted_sender_data = MARVEK_TRY(lift_suite(
      suite_->aead_seal(sd_key.key.view(), sd_key.nonce.view(), sd_aad, sender_data.bytes())));
  return message;
}

Result<AuthenticatedContent, FramingError> EpochFramer::open(const MlsMessage& message,
                                                             const SignatureKeyLookup& keys) {
  // The wire format and the alternative the variant holds must agree. A message where they differ
  // matches neither branch and is refused at the end, as is a key package.
  if (const auto* m = std::get_if<PublicMessage>(&message.body);
      m != nullptr && message.wire_format == WireFormat::PublicMessage) {
    if (!config_.wire_formats.accept_public)
      return fail(FramingError::wire_format_not_accepted(
          static_cast<std::uint16_t>(WireFormat::PublicMessage)));
    return open_public(*m, keys);
  }
  if (const auto* p = std::get_if<PrivateMessage>(&message.body);
      p != nullptr && message.wire_format == WireFormat::PrivateMessage) {
    if (!config_.wire_formats.accept_private)
      return fail(FramingError::wire_format_not_accepted(
          static_cast<std::uint16_t>(WireFormat::PrivateMessage)));
    return open_private(*p, keys);
  }
  return fail(
      FramingError::wire_format_not_accepted(static_cast<std::uint16_t>(message.wire_format)));
}

Result<AuthenticatedContent, FramingError> EpochFramer::open_public(
    const PublicMessage& message, const SignatureKeyLookup& keys) {
  const FramedContent& content = message.content;
  // Stops application data sent in the clear before any cryptographic work is done on it.
  if (content.content_type == ContentType::Application)
    return fail(FramingError::application_in_public_message());
  MARVEK_TRY_VOID(check_group(content.group_id, content.epoch));
  // A new member may send only its own join: an external commit or a proposal to add itself.
  if ((content.sender.type == SenderType::NewMemberCommit &&
       content.content_type != ContentType::Commit) ||
      (content.sender.type == SenderType::NewMemberProposal &&
       content.content_type != ContentType::Proposal) ||
      (content.sender.type == SenderType::External &&
       content.content_type != ContentType::Proposal))
    return fail(FramingError::invalid_sender(static_cast<std::uint8_t>(content.sender.type)));

  AuthenticatedContent authenticated{WireFormat::PublicMessage, content, message.auth};
  // Only members hold the membership key, so other sender types go on to the signature alone. For
  // a member the tag is checked first, which is why a changed signature is reported as a bad
  // membership tag.
  if (content.sender.type == SenderType::Member)
    MARVEK_TRY_VOID(verify_membership_tag(*suite_, membership_key_.view(), authenticated,
                                          encoded_context_, message.membership_tag));
  const auto key = keys(content.sender);
  if (!key)
    return fail(FramingError::unknown_sender(static_cast<std::uint8_t>(content.sender.type),
                                             content.sender.index));
  // The last step, so content reaches the caller only after its signature has been verified under
  // the key looked up for its sender.
  MARVEK_TRY_VOID(verify_framed_content(*suite_, *key, authenticated, encoded_context_));
  return authenticated;
}

Result<AuthenticatedContent, FramingError> EpochFramer::open_private(
    const PrivateMessage& message, const SignatureKeyLookup& keys) {
  MARVEK_TRY_VOID(check_group(message.group_id, message.epoch));

  // The sender data first: who sent it, at which generation, with which reuse guard.
  const SenderDataKey sd_key =
      MARVEK_TRY(sender_data_key(*suite_, sender_data_secret_.view(), message.ciphertext));
  const Bytes sd_aad =
      MARVEK_TRY(sender_data_aad(message.group_id, message.epoch, message.content_type));
  // The plaintext stays in this local until the end of the method because reuse_guard is a view,
  // not a copy.
  auto sender_data = suite_->aead_open(sd_key.key.view(), sd_key.nonce.view(), sd_aad,
                                       message.encrypted_sender_data);
  if (!sender_data) return fail(FramingError::sender_data_not_authentic());
  codec::Reader sd_reader(*sender_data);
  const std::uint32_t leaf = MARVEK_TRY(lift(sd_reader.u32("leaf_index")));
  const std::uint32_t generation = MARVEK_TRY(lift(sd_reader.u32("generation")));
  const ByteView reuse_guard = MARVEK_TRY(lift(sd_reader.fixed(kReuseGuardSize, "reuse_guard")));
  // Trailing bytes make the sender data malformed, so exactly twelve are accepted.
  MARVEK_TRY_VOID(lift(sd_reader.finish()));

  // An unknown sender is refused before its ratchet moves.
  const Sender sender{SenderType::Member, leaf};
  // The bound is tested first, so the lookup is not called for a leaf outside the tree.
  const auto signature_key = leaf < leaves_ ? keys(sender) : std::nullopt;
  if (!signature_key)
    return fail(FramingError::unknown_sender(static_cast<std::uint8_t>(SenderType::Member), leaf));

  // Every member can derive every sender's keys, so a message that does not open in full (its
  // content or its signature) is no reason to use up the sender's generation: the ratchet goes
  // back to where it was.
  SenderRatchet* ratchet =
      MARVEK_TRY(lift_ratchet(secret_tree_.ratchet(leaf, ratchet_kind(message.content_type))));
  // Taken before open_content, which advances the live ratchet through a reference. Without the
  // copy, a message naming generation 8 that then fails would leave the ratchet past generations 0
  // to 7.
  SenderRatchet before = ratchet->clone();
  auto opened = open_content(message, leaf, *ratchet, generation, reuse_guard, *signature_key);
  if (!opened) *ratchet = std::move(before);
  return opened;
}

Result<AuthenticatedContent, FramingError> EpochFramer::open_content(
    const PrivateMessage& message, std::uint32_t leaf, SenderRatchet& ratchet,
    std::uint32_t generation, ByteView reuse_guard, ByteView signature_key) const {
  // Gives the key for the named generation or an error if it is too old, too far ahead or already
  // used. From here on every early return relies on open_private to put the ratchet back.
  const KeyAndNonce key = MARVEK_TRY(lift_ratchet(ratchet.get(generation)));
  const SecretBytes nonce = guarded_nonce(key.nonce, reuse_guard);
  const Bytes aad = MARVEK_TRY(content_aad(message.group_id, message.epoch, message.content_type,
                                           message.authenticated_data));
  auto decrypted = suite_->aead_open(key.key.view(), nonce.view(), aad, message.ciphertext);
  if (!decrypted) return fail(FramingError::content_not_authentic());
  const WipedBytes plaintext{std::move(*decrypted)};

  AuthenticatedContent authenticated;
  // The signature covers these fields, so they are rebuilt exactly as outgoing() filled them on
  // the sending side, with the leaf taken from the decrypted sender data.
  authenticated.wire_format = WireFormat::PrivateMessage;
  authenticated.content.group_id = message.group_id;
  authenticated.content.epoch = message.epoch;
  authenticated.content.sender = {SenderType::Member, leaf};
  authenticated.content.authenticated_data = message.authenticated_data;
  authenticated.content.content_type = message.content_type;
  codec::Reader reader(plaintext.bytes);
  // Body and authentication data carry no total length, so they are parsed in the order they were
  // written and the content type decides their form, including whether a confirmation tag follows.
  authenticated.content.body = MARVEK_TRY(
      lift(codec::read_content_body(reader, message.content_type, config_.credential_types)));
  authenticated.auth = MARVEK_TRY(lift(codec::read_auth_data(reader, message.content_type)));
  // Whatever is left counts as padding. Nothing left is fine too, as the zero check holds for an
  // empty range.
  const ByteView padding = MARVEK_TRY(lift(reader.fixed(reader.remaining(), "padding")));
  if (!std::ranges::all_of(padding, [](std::uint8_t b) { return b == 0; }))
    return fail(FramingError::non_zero_padding());
  MARVEK_TRY_VOID(verify_framed_content(*suite_, signature_key, authenticated, encoded_context_));
  return authenticated;
}

}  // namespace marvek::mls
