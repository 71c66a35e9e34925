#pragma once

// The framed content of a handshake or application message, its authentication data and the
// structures signed and MACed over it (FramedContentTBS, AuthenticatedContentTBM), and the
// confirmation tag a commit carries. Proposal and commit bodies are kept as their encoded bytes:
// the decoder checks their structure to find where they end, and the commit family reads them.

#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/error.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

enum class WireFormat : std::uint16_t {
  PublicMessage = 1,
  PrivateMessage = 2,
  Welcome = 3,
  GroupInfo = 4,
  KeyPackage = 5,
};

enum class ContentType : std::uint8_t { Application = 1, Proposal = 2, Commit = 3 };

enum class SenderType : std::uint8_t {
  Member = 1,
  External = 2,
  NewMemberProposal = 3,
  NewMemberCommit = 4,
};

struct Sender {
  SenderType type = SenderType::Member;
  // The leaf index of a member, the index of an external sender; 0 for new members.
  std::uint32_t index = 0;

  friend bool operator==(const Sender&, const Sender&) = default;
};

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  ContentType content_type = ContentType::Application;
  // The application data, or the encoded Proposal or Commit.
  Bytes body;

  friend bool operator==(const FramedContent&, const FramedContent&) = default;
};

struct FramedContentAuthData {
  Bytes signature;
  // Commits only: the MAC of the new epoch's confirmed transcript hash.
  Bytes confirmation_tag;

  friend bool operator==(const FramedContentAuthData&, const FramedContentAuthData&) = default;
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::PrivateMessage;
  FramedContent content;
  FramedContentAuthData auth;

  friend bool operator==(const AuthenticatedContent&, const AuthenticatedContent&) = default;
};

namespace codec {

Result<void, CodecError> write_sender(Writer& writer, const Sender& sender);
Result<Sender, CodecError> read_sender(Reader& reader);
Result<ContentType, CodecError> read_content_type(Reader& reader);

// The body as FramedContent and PrivateMessageContent carry it: application data as a vector,
// a proposal or commit as its own encoding.
Result<void, CodecError> write_content_body(Writer& writer, ContentType type, ByteView body);
// Reads one body of `type`; a proposal or commit must be well-formed down to its leaf nodes and
// key packages (credential types beyond basic and X.509 as registered in `types`).
Result<Bytes, CodecError> read_content_body(Reader& reader, ContentType type,
                                            const CredentialTypes& types);

Result<void, CodecError> write_framed_content(Writer& writer, const FramedContent& content);
Result<FramedContent, CodecError> read_framed_content(Reader& reader, const CredentialTypes& types);
// The confirmation tag is written and read for commits only.
Result<void, CodecError> write_auth_data(Writer& writer, const FramedContentAuthData& auth,
                                         ContentType type);
Result<FramedContentAuthData, CodecError> read_auth_data(Reader& reader, ContentType type);

}  // namespace codec

// FramedContentTBS: the content with its wire format, and the encoded GroupContext for member
// and new-member-commit senders.
Result<Bytes, FramingError> framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                                               ByteView group_context);

// SignWithLabel(., "FramedContentTBS", FramedContentTBS).
Result<Bytes, FramingError> sign_framed_content(const CipherSuite& suite,
                                                ByteView signature_private_key,
                                                WireFormat wire_format,
                                                const FramedContent& content,
                                                ByteView group_context);
// BadSignature unless the signature verifies under `signature_public_key`.
Result<void, FramingError> verify_framed_content(const CipherSuite& suite,
                                                 ByteView signature_public_key,
                                                 const AuthenticatedContent& content,
                                                 ByteView group_context);

// MAC(membership_key, AuthenticatedContentTBM) of a public message from a member.
Result<Bytes, FramingError> membership_tag(const CipherSuite& suite, ByteView membership_key,
                                           const AuthenticatedContent& content,
                                           ByteView group_context);

// BadMembershipTag unless `tag` is that MAC.
Result<void, FramingError> verify_membership_tag(const CipherSuite& suite, ByteView membership_key,
                                                 const AuthenticatedContent& content,
                                                 ByteView group_context, ByteView tag);

// MAC(confirmation_key, confirmed_transcript_hash): the tag a commit carries for its new epoch.
Bytes confirmation_tag(const CipherSuite& suite, ByteView confirmation_key,
                       ByteView confirmed_transcript_hash);

}  // namespace marvek::mls
