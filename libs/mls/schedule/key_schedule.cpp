/*
 * Turns an init secret and a commit secret, or a joiner secret alone, into the secrets of one
 * epoch. derive_epoch_secrets computes the joiner secret and hands it to
 * epoch_secrets_from_joiner, which mixes in the zero PSK secret and the group context and passes
 * the epoch secret to epoch_secrets_from_epoch_secret for the fan-out. Committing members and
 * joiners therefore share every step from the joiner secret down. A failed derivation ends the
 * chain as a ScheduleError of kind Suite.
 */
#include "mls/schedule/key_schedule.hpp"

#include <utility>

#include "mls/codec/writer.hpp"

namespace marvek::mls {

namespace {

// Gives a suite failure the error type of the functions below, so MARVEK_TRY can pass it straight
// on to their callers.
Result<SecretBytes, ScheduleError> lift(Result<SecretBytes, SuiteError> r) {
  if (!r) return fail(ScheduleError::suite(r.error()));
  return std::move(*r);
}

}  // namespace

// The encoding is an input to the joiner and epoch derivations, so a change in field order or
// integer width gives this member different secrets from the rest of the group.
Result<Bytes, CodecError> GroupContext::encode() const {
  codec::Writer writer;
  writer.u16(version);
  writer.u16(cipher_suite);
  MARVEK_TRY_VOID(writer.vector(group_id));
  writer.u64(epoch);
  MARVEK_TRY_VOID(writer.vector(tree_hash));
  MARVEK_TRY_VOID(writer.vector(confirmed_transcript_hash));
  MARVEK_TRY_VOID(codec::write_extensions(writer, extensions));
  return std::move(writer).take();
}

Result<EpochSecrets, ScheduleError> derive_epoch_secrets(const CipherSuite& suite,
                                                         ByteView init_secret,
                                                         ByteView commit_secret,
                                                         ByteView group_context) {
  const auto prk = MARVEK_TRY(lift(suite.kdf_extract(init_secret, commit_secret)));
  auto joiner = MARVEK_TRY(
      lift(suite.expand_with_label(prk.view(), "joiner", group_context, suite.hash_size())));
  return epoch_secrets_from_joiner(suite, std::move(joiner), group_context);
}

Result<EpochSecrets, ScheduleError> epoch_secrets_from_epoch_secret(const CipherSuite& suite,
                                                                    SecretBytes epoch_secret) {
  EpochSecrets s;
  s.epoch_secret = std::move(epoch_secret);
  // Viewed through the member because the parameter has been moved from; s.epoch_secret must stay
  // in place while the derivations below read it.
  const ByteView epoch = s.epoch_secret.view();
  s.sender_data_secret = MARVEK_TRY(lift(suite.derive_secret(epoch, "sender data")));
  s.encryption_secret = MARVEK_TRY(lift(suite.derive_secret(epoch, "encryption")));
  s.exporter_secret = MARVEK_TRY(lift(suite.derive_secret(epoch, "exporter")));
  s.external_secret = MARVEK_TRY(lift(suite.derive_secret(epoch, "external")));
  s.confirmation_key = MARVEK_TRY(lift(suite.derive_secret(epoch, "confirm")));
  s.membership_key = MARVEK_TRY(lift(suite.derive_secret(epoch, "membership")));
  s.resumption_psk = MARVEK_TRY(lift(suite.derive_secret(epoch, "resumption")));
  s.epoch_authenticator = MARVEK_TRY(lift(suite.derive_secret(epoch, "authentication")));
  s.init_secret = MARVEK_TRY(lift(suite.derive_secret(epoch, "init")));
  return s;
}

Result<EpochSecrets, ScheduleError> epoch_secrets_from_joiner(const CipherSuite& suite,
                                                              SecretBytes joiner_secret,
                                                              ByteView group_context) {
  const SecretBytes psk_secret(suite.hash_size());  // no pre-shared keys: all zeros
  const auto member_prk =
      MARVEK_TRY(lift(suite.kdf_extract(joiner_secret.view(), psk_secret.view())));
  // The welcome secret takes no group context, so a joiner can compute it before it has decrypted
  // the GroupInfo that carries the context.
  auto welcome = MARVEK_TRY(lift(suite.derive_secret(member_prk.view(), "welcome")));
  auto epoch = MARVEK_TRY(
      lift(suite.expand_with_label(member_prk.view(), "epoch", group_context, suite.hash_size())));
  EpochSecrets s = MARVEK_TRY(epoch_secrets_from_epoch_secret(suite, std::move(epoch)));
  // Moved in last: the joiner secret had to stay readable for the extract above, and the call that
  // built s left both of these fields empty.
  s.joiner_secret = std::move(joiner_secret);
  s.welcome_secret = std::move(welcome);
  return s;
}

Result<WelcomeKey, ScheduleError> welcome_key_from_joiner(const CipherSuite& suite,
                                                          ByteView joiner_secret) {
  // These first steps must match epoch_secrets_from_joiner, or the key would not belong to the
  // welcome secret that function derives.
  const SecretBytes psk_secret(suite.hash_size());
  const auto member_prk = MARVEK_TRY(lift(suite.kdf_extract(joiner_secret, psk_secret.view())));
  const auto welcome = MARVEK_TRY(lift(suite.derive_secret(member_prk.view(), "welcome")));
  WelcomeKey out;
  out.key =
      MARVEK_TRY(lift(suite.expand_with_label(welcome.view(), "key", {}, suite.aead_key_size())));
  out.nonce = MARVEK_TRY(
      lift(suite.expand_with_label(welcome.view(), "nonce", {}, suite.aead_nonce_size())));
  return out;
}

Result<SecretBytes, ScheduleError> mls_exporter(const CipherSuite& suite, ByteView exporter_secret,
                                                std::string_view label, ByteView context,
                                                std::size_t length) {
  const auto secret = MARVEK_TRY(lift(suite.derive_secret(exporter_secret, label)));
  // Hashing gives the expansion a context of fixed size however long the caller's context is; an
  // empty context is hashed too, not skipped.
  const Bytes context_hash = suite.hash(context);
  return lift(suite.expand_with_label(secret.view(), "exported", context_hash, length));
}

}  // namespace marvek::mls
