#pragma once

// GroupInfo (the signed description of an epoch that joiners start from), GroupSecrets and the
// Welcome that carries them to new members, encrypted to each key package's init key. The
// ratchet tree never rides inside: it travels beside them.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/group/error.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/suite/random.hpp"

namespace marvek::mls {

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  std::uint32_t signer = 0;
  Bytes signature;
};

struct GroupSecrets {
  SecretBytes joiner_secret;
  std::optional<SecretBytes> path_secret;
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // the key package reference
  HpkeCiphertext encrypted_group_secrets;
  friend bool operator==(const EncryptedGroupSecrets&, const EncryptedGroupSecrets&) = default;
};

struct Welcome {
  std::uint16_t cipher_suite = 0;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

namespace codec {
Result<GroupContext, CodecError> read_group_context(Reader& reader);
}  // namespace codec

Result<Bytes, GroupError> encode_group_info(const GroupInfo& info);
Result<GroupInfo, GroupError> decode_group_info(ByteView input);
Result<Bytes, GroupError> encode_welcome(const Welcome& welcome);
Result<Welcome, GroupError> decode_welcome(ByteView input);

// SignWithLabel(., "GroupInfoTBS", GroupInfoTBS) into `info.signature`.
Result<void, GroupError> sign_group_info(GroupInfo& info, const CipherSuite& suite,
                                         ByteView signature_private_key);
// BadGroupInfoSignature unless it verifies under the signer's key.
Result<void, GroupError> verify_group_info(const GroupInfo& info, const CipherSuite& suite,
                                           ByteView signer_public_key);

// The Welcome of `group_info` for new members given as (key package reference, init key, path
// secret) triples; their HPKE encryptions draw from `random` in that order.
struct WelcomeRecipient {
  Bytes key_package_ref;
  Bytes init_key;
  std::optional<SecretBytes> path_secret;
};
Result<Welcome, GroupError> seal_welcome(const CipherSuite& suite, const GroupInfo& group_info,
                                         ByteView joiner_secret,
                                         const std::vector<WelcomeRecipient>& recipients,
                                         RandomSource& random);

// The recipient's half: the GroupSecrets for `key_package_ref` (NoMatchingKeyPackage when the
// Welcome has none) and the decrypted GroupInfo.
struct OpenedWelcome {
  GroupSecrets secrets;
  GroupInfo group_info;
};
Result<OpenedWelcome, GroupError> open_welcome(const CipherSuite& suite, const Welcome& welcome,
                                               ByteView key_package_ref, ByteView init_private_key);

}  // namespace marvek::mls
