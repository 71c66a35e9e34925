#pragma once

// Protecting and opening the messages of one epoch. Public messages are signed and, from a
// member, carry a membership tag; private messages are signed, encrypted with the sender's
// ratchet key (its nonce masked by a random reuse guard) and hide the sender behind sender data
// encrypted under the epoch's sender-data secret. Which wire formats go out and which are taken
// in is configuration.

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/framing/content.hpp"
#include "mls/framing/error.hpp"
#include "mls/framing/message.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/schedule/secret_tree.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/suite/random.hpp"

namespace marvek::mls {

struct WireFormatPolicy {
  // Proposals and commits go out as public messages, else as private ones; application data
  // always goes out as a private message.
  bool handshake_as_public = true;
  bool accept_public = true;
  bool accept_private = true;
};

struct FramingConfig {
  WireFormatPolicy wire_formats;
  RatchetConfig ratchet;
  // Private-message content is padded with zeros to a multiple of this many bytes; 0 adds none.
  // Incoming padding of any length is taken if it is all zeros.
  std::uint32_t padding_block = 0;
  // Credential types beyond basic and X.509 that proposals and commits may carry.
  CredentialTypes credential_types;
};

// The secrets of the epoch that framing uses.
struct FramingSecrets {
  SecretBytes encryption_secret;
  SecretBytes sender_data_secret;
  SecretBytes membership_key;
};

// The signature public key of a sender, or nothing for a blank leaf, an index outside the tree or
// an unknown external sender.
using SignatureKeyLookup = std::function<std::optional<Bytes>(const Sender&)>;

struct OutgoingContent {
  ContentType content_type = ContentType::Application;
  // The application data, or the encoded Proposal or Commit.
  ByteView body;
  ByteView authenticated_data;
  // Commits only.
  ByteView confirmation_tag;
};

class EpochFramer {
 public:
  // `leaves` is the width of the group's tree.
  static Result<EpochFramer, FramingError> create(const CipherSuite& suite,
                                                  const GroupContext& context, std::uint32_t leaves,
                                                  FramingSecrets secrets, FramingConfig config);

  // A message from this member at `own_leaf`, in the wire format the policy picks.
  // `signature`, when not empty, is the one the caller already made over this content in the
  // wire format chosen here and this epoch's context (signatures are deterministic, so it is the
  // one sealing would make); it is used instead of signing again.
  Result<MlsMessage, FramingError> seal(const OutgoingContent& content, std::uint32_t own_leaf,
                                        ByteView signature_private_key, RandomSource& random,
                                        ByteView signature = {});
  // A public message (never application data); it uses no randomness.
  Result<PublicMessage, FramingError> seal_public(const OutgoingContent& content,
                                                  std::uint32_t own_leaf,
                                                  ByteView signature_private_key,
                                                  ByteView signature = {});
  // A private message; the reuse guard is drawn from `random`.
  Result<PrivateMessage, FramingError> seal_private(const OutgoingContent& content,
                                                    std::uint32_t own_leaf,
                                                    ByteView signature_private_key,
                                                    RandomSource& random, ByteView signature = {});

  // A public or private message of this group and epoch that the policy accepts, authenticated:
  // membership tag, signature, and for private messages the sender's ratchet (each generation
  // opens once, within the configured tolerance and forward distance).
  // A message that is refused leaves every ratchet as it was.
  Result<AuthenticatedContent, FramingError> open(const MlsMessage& message,
                                                  const SignatureKeyLookup& keys);

  const GroupContext& context() const noexcept { return context_; }

  // The secret tree's ratchets, for storage.
  Result<void, CodecError> write_ratchets(codec::Writer& writer) const {
    return secret_tree_.write_state(writer);
  }
  Result<void, CodecError> read_ratchets(codec::Reader& reader) {
    return secret_tree_.read_state(reader);
  }

 private:
  EpochFramer(const CipherSuite& suite, GroupContext context, Bytes encoded_context,
              std::uint32_t leaves, FramingSecrets secrets, FramingConfig config);

  Result<AuthenticatedContent, FramingError> open_public(const PublicMessage& message,
                                                         const SignatureKeyLookup& keys);
  Result<AuthenticatedContent, FramingError> open_private(const PrivateMessage& message,
                                                          const SignatureKeyLookup& keys);
  // The content under the key of `generation`, its padding and its signature.
  Result<AuthenticatedContent, FramingError> open_content(
      const PrivateMessage& message, std::uint32_t leaf, SenderRatchet& ratchet,
      std::uint32_t generation, ByteView reuse_guard, ByteView signature_key) const;
  Result<void, FramingError> check_group(ByteView group_id, std::uint64_t epoch) const;
  FramedContent outgoing(const OutgoingContent& content, std::uint32_t own_leaf) const;

  const CipherSuite* suite_;
  GroupContext context_;
  Bytes encoded_context_;
  std::uint32_t leaves_;
  SecretBytes sender_data_secret_;
  SecretBytes membership_key_;
  FramingConfig config_;
  SecretTree secret_tree_;
};

}  // namespace marvek::mls
