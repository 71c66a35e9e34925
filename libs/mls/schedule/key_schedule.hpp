#pragma once

// The epoch key schedule: from the previous epoch's init secret and the commit secret (or a
// Welcome's joiner secret) to the epoch's secrets, with no pre-shared keys (the PSK secret is
// all zeros), and the exporter.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/schedule/error.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

struct GroupContext {
  std::uint16_t version = kProtocolVersionMls10;
  std::uint16_t cipher_suite = 0;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;

  Result<Bytes, CodecError> encode() const;
};

struct EpochSecrets {
  SecretBytes joiner_secret;
  SecretBytes welcome_secret;
  SecretBytes epoch_secret;
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes epoch_authenticator;
  SecretBytes init_secret;  // the next epoch's
};

// A new epoch after a commit; `group_context` is the new epoch's encoded GroupContext.
Result<EpochSecrets, ScheduleError> derive_epoch_secrets(const CipherSuite& suite,
                                                         ByteView init_secret,
                                                         ByteView commit_secret,
                                                         ByteView group_context);
// The same from a joiner secret (a Welcome's).
Result<EpochSecrets, ScheduleError> epoch_secrets_from_joiner(const CipherSuite& suite,
                                                              SecretBytes joiner_secret,
                                                              ByteView group_context);

// The secrets below the epoch secret; joiner and welcome secrets stay empty (a new group's first
// epoch starts from a random epoch secret).
Result<EpochSecrets, ScheduleError> epoch_secrets_from_epoch_secret(const CipherSuite& suite,
                                                                    SecretBytes epoch_secret);

// The key and nonce that encrypt a Welcome's GroupInfo, from the joiner secret alone.
struct WelcomeKey {
  SecretBytes key;
  SecretBytes nonce;
};
Result<WelcomeKey, ScheduleError> welcome_key_from_joiner(const CipherSuite& suite,
                                                          ByteView joiner_secret);

// MLS-Exporter(label, context, length).
Result<SecretBytes, ScheduleError> mls_exporter(const CipherSuite& suite, ByteView exporter_secret,
                                                std::string_view label, ByteView context,
                                                std::size_t length);

}  // namespace marvek::mls
