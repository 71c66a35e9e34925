/*
 * Implements HPKE over two KEMs, X-Wing and DHKEM(X25519), with HKDF-SHA256 and a choice of two
 * AEADs. A set-up first checks the PSK inputs, then obtains a shared secret from the KEM, and the
 * key schedule turns that into the AEAD key, base nonce and exporter secret of a context. The
 * context seals or opens messages under a running sequence number and can export further secrets.
 * The one-shot functions build a context, use it once and drop it.
 */
#include "crypto/hpke/hpke.hpp"

#include <algorithm>

#include "base/random.hpp"
#include "crypto/aead/aead.hpp"
#include "crypto/hash/hkdf.hpp"

namespace marvek::crypto::hpke {

// Reaches the contexts' private constructors and state from the set-up functions.
struct ContextAccess {
  template <class C>
  static C make() {
    return C();
  }
  // These take the base Context, so one key schedule can fill a sender's or a recipient's context.
  static SecretBytes& key(Context& c) { return c.key_; }
  static SecretArray<kNonceSize>& base_nonce(Context& c) { return c.base_nonce_; }
  static SecretArray<32>& exporter_secret(Context& c) { return c.exporter_secret_; }
  static Aead& aead(Context& c) { return c.aead_; }
  static std::uint16_t& kem(Context& c) { return c.kem_; }
};

namespace {

constexpr std::size_t kHashSize = 32;
constexpr char kVersionLabel[] = "HPKE-v1";

std::size_t key_size(Aead aead) {
  return aead::key_size(aead == Aead::Aes128Gcm ? aead::Algorithm::Aes128Gcm
                                                : aead::Algorithm::ChaCha20Poly1305);
}

// Builds the labelled HKDF inputs. The identifier in each input ties the output to the chosen
// algorithms, so the same secret under another suite gives unrelated keys. Only the first id_size_
// bytes of id_ count: 10 for a whole suite, 5 for a KEM alone.
class Suite {
 public:
  // The whole HPKE suite ("HPKE" || kem || kdf || aead).
  Suite(std::uint16_t kem, Aead aead) {
    // The enum's numeric value goes into the identifier as two bytes, high byte first, so changing
    // an enumerator would change the derived keys.
    const auto id = static_cast<std::uint16_t>(aead);
    id_ = {'H',
           'P',
           'K',
           'E',
           static_cast<std::uint8_t>(kem >> 8),
           static_cast<std::uint8_t>(kem & 0xFF),
           kKdfHkdfSha256 >> 8,
           kKdfHkdfSha256 & 0xFF,
           static_cast<std::uint8_t>(id >> 8),
           static_cast<std::uint8_t>(id & 0xFF)};
    id_size_ = 10;
  }
  // A DHKEM's own labels ("KEM" || kem).
  static Suite kem_only(std::uint16_t kem) {
    // The AEAD passed here has no effect, because the identifier is overwritten and shortened just
    // below.
    Suite suite(kem, Aead::Aes128Gcm);
    suite.id_ = {'K', 'E', 'M', static_cast<std::uint8_t>(kem >> 8),
                 static_cast<std::uint8_t>(kem & 0xFF)};
    suite.id_size_ = 5;
    return suite;
  }

  // Extract(salt, "HPKE-v1" || suite_id || label || ikm)
  Result<SecretArray<kHashSize>, CryptoError> labeled_extract(ByteView salt, std::string_view label,
                                                              ByteView ikm) const {
    // A SecretBytes buffer, since ikm may be a shared secret or a PSK. The prefix makes the HKDF
    // key non-empty even when ikm is empty, as it is for the PSK in a mode without one.
    SecretBytes labeled(prefix_size(label) + ikm.size());
    auto out = write_prefix(labeled.mutable_view(), label);
    std::copy(ikm.begin(), ikm.end(), out.begin());
    SecretArray<kHashSize> prk;
    MARVEK_TRY_VOID(
        hkdf_sha256(HkdfMode::ExtractOnly, labeled.view(), salt, {}, prk.mutable_view()));
    return prk;
  }

  // Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info, L)
  Result<void, CryptoError> labeled_expand(ByteView prk, std::string_view label, ByteView info,
                                           std::span<std::uint8_t> out) const {
    Bytes labeled(2 + prefix_size(label) + info.size());
    // The output length is hashed too, high byte first: 32 becomes 0x00 0x20. A shorter request is
    // therefore not a prefix of a longer one with the same label.
    labeled[0] = static_cast<std::uint8_t>(out.size() >> 8);
    labeled[1] = static_cast<std::uint8_t>(out.size() & 0xFF);
    auto rest = write_prefix(std::span(labeled).subspan(2), label);
    std::copy(info.begin(), info.end(), rest.begin());
    return hkdf_sha256(HkdfMode::ExpandOnly, prk, {}, labeled, out);
  }

 private:
  // Leaves out the literal's terminating zero, which must not be hashed: 8 - 1 = 7 bytes.
  static constexpr std::size_t kVersionSize = sizeof(kVersionLabel) - 1;
  std::size_t prefix_size(std::string_view label) const {
    return kVersionSize + id_size_ + label.size();
  }
  // Writes version, identifier and label, and returns what is left of `out` for the caller's data.
  // `out` must hold at least prefix_size(label) bytes; for a whole suite and the label "secret"
  // that is 7 + 10 + 6 = 23.
  std::span<std::uint8_t> write_prefix(std::span<std::uint8_t> out, std::string_view label) const {
    auto it = std::copy(kVersionLabel, kVersionLabel + kVersionSize, out.begin());
    it = std::copy(id_.begin(), id_.begin() + id_size_, it);
    std::copy(label.begin(), label.end(), it);
    return out.subspan(prefix_size(label));
  }
  std::array<std::uint8_t, 10> id_{};
  std::size_t id_size_ = 0;
};

// The PSK and its id must come together, and must be present exactly when the mode is Psk. Psk
// mode with neither is refused as well as another mode with both.
Result<void, CryptoError> verify_psk_inputs(const Parameters& params) {
  const bool got_psk = !params.psk.empty(), got_psk_id = !params.psk_id.empty();
  if (got_psk != got_psk_id) return fail(CryptoError::inconsistent_psk());
  if (got_psk != (params.mode == Mode::Psk)) return fail(CryptoError::inconsistent_psk());
  return {};
}

// Both sides must reach the same three outputs, so labels, field order and the roles of salt and
// input are part of the protocol. Nothing here detects a disagreement between the parties:
// differing info or PSK values simply give different keys.
Result<void, CryptoError> key_schedule(Context& context, const Parameters& params,
                                       std::uint16_t kem, ByteView shared_secret) {
  const Suite suite(kem, params.aead);
  const auto psk_id_hash = MARVEK_TRY(suite.labeled_extract({}, "psk_id_hash", params.psk_id));
  const auto info_hash = MARVEK_TRY(suite.labeled_extract({}, "info_hash", params.info));
  // mode || psk_id_hash || info_hash; the hashes of public inputs are not secret.
  Bytes schedule_context;
  // One mode byte and two 32-byte hashes, 65 bytes in all.
  schedule_context.reserve(1 + 2 * kHashSize);
  schedule_context.push_back(static_cast<std::uint8_t>(params.mode));
  schedule_context.insert(schedule_context.end(), psk_id_hash.view().begin(),
                          psk_id_hash.view().end());
  schedule_context.insert(schedule_context.end(), info_hash.view().begin(), info_hash.view().end());

  // The KEM's shared secret is the salt here and the PSK is the input, which may be empty.
  const auto secret = MARVEK_TRY(suite.labeled_extract(shared_secret, "secret", params.psk));
  ContextAccess::aead(context) = params.aead;
  ContextAccess::kem(context) = kem;
  // Sized before the expansion, because labeled_expand derives as many bytes as the span it is
  // given and hashes that count.
  ContextAccess::key(context) = SecretBytes(key_size(params.aead));
  MARVEK_TRY_VOID(suite.labeled_expand(secret.view(), "key", schedule_context,
                                       ContextAccess::key(context).mutable_view()));
  MARVEK_TRY_VOID(suite.labeled_expand(secret.view(), "base_nonce", schedule_context,
                                       ContextAccess::base_nonce(context).mutable_view()));
  MARVEK_TRY_VOID(suite.labeled_expand(secret.view(), "exp", schedule_context,
                                       ContextAccess::exporter_secret(context).mutable_view()));
  return {};
}

// One AEAD operation; a failed open is an authentication failure.
Result<Bytes, CryptoError> aead_run(bool seal, Aead aead, ByteView key,
                                    std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad,
                                    ByteView input) {
  const auto algorithm =
      aead == Aead::Aes128Gcm ? aead::Algorithm::Aes128Gcm : aead::Algorithm::ChaCha20Poly1305;
  if (seal) {
    // The tag follows the ciphertext, so the output is longer than the input by kTagSize.
    Bytes out(input.size() + kTagSize);
    MARVEK_TRY_VOID(aead::seal(algorithm, key, nonce, aad, input, out));
    return out;
  }
  // Checked before the subtraction below, which would wrap around for an input shorter than the
  // tag.
  if (input.size() < kTagSize) return fail(CryptoError::authentication_failure());
  Bytes out(input.size() - kTagSize);
  // On failure the buffer is dropped here, so the caller gets plaintext only after the tag has
  // been verified.
  MARVEK_TRY_VOID(aead::open(algorithm, key, nonce, aad, input, out));
  return out;
}

// Into the caller's wiped array: randomness handed back by value would leave copies on the stack.
Result<void, CryptoError> draw_ekm(std::span<std::uint8_t, xwing::kEncapsulationRandomSize> out) {
  if (!fill_random(out)) return fail(CryptoError::randomness_unavailable());
  return {};
}

// DHKEM(X25519)'s ExtractAndExpand(dh, enc || pkR).
Result<SecretArray<kHashSize>, CryptoError> x25519_shared_secret(const x25519::Exchange& exchange,
                                                                 ByteView enc,
                                                                 ByteView recipient_public_key) {
  // The KEM derives under its own 5-byte identifier; the full suite identifier enters later, in
  // key_schedule.
  const Suite kem = Suite::kem_only(kKemX25519);
  const auto prk = MARVEK_TRY(kem.labeled_extract({}, "eae_prk", exchange.shared_secret.view()));
  // The encapsulated key comes first, then the recipient's. Sender and recipient must use this
  // same order or their shared secrets differ.
  Bytes kem_context(enc.begin(), enc.end());
  kem_context.insert(kem_context.end(), recipient_public_key.begin(), recipient_public_key.end());
  SecretArray<kHashSize> shared;
  MARVEK_TRY_VOID(
      kem.labeled_expand(prk.view(), "shared_secret", kem_context, shared.mutable_view()));
  return shared;
}

}  // namespace

// XORs the sequence number, high byte first, into the last 8 bytes of the base nonce and leaves
// the first 4 alone. Sequence 0x0102 changes the last byte by 0x02 and the one before it by 0x01.
// Distinct sequence numbers thus give distinct nonces under one key.
std::array<std::uint8_t, kNonceSize> Context::nonce() const noexcept {
  std::array<std::uint8_t, kNonceSize> n;
  const auto base = base_nonce_.view();
  std::copy(base.begin(), base.end(), n.begin());
  for (std::size_t i = 0; i < 8; ++i) {
    n[kNonceSize - 1 - i] ^= static_cast<std::uint8_t>(sequence_ >> (8 * i));
  }
  return n;
}

Result<void, CryptoError> Context::advance() noexcept {
  // The 96-bit nonce would allow more, but the counter is 64 bits; it never wraps.
  if (sequence_ == UINT64_MAX) return fail(CryptoError::message_limit());
  ++sequence_;
  return {};
}

// Reads the exporter secret without touching the sequence number, so exports may be mixed freely
// with messages, and the same context string and length give the same secret again.
Result<SecretBytes, CryptoError> Context::export_secret(ByteView exporter_context,
                                                        std::size_t length) const {
  if (length > kMaxExportSize) return fail(CryptoError::export_too_long());
  SecretBytes out(length);
  // hkdf_sha256 does not compute an empty output itself but passes it to OpenSSL, so a zero length
  // is answered here.
  if (length == 0) return out;
  MARVEK_TRY_VOID(
      Suite(kem_, aead_)
          .labeled_expand(exporter_secret_.view(), "sec", exporter_context, out.mutable_view()));
  return out;
}

Result<Bytes, CryptoError> SenderContext::seal(ByteView aad, ByteView plaintext) {
  // Tested before the AEAD runs, so that no ciphertext is made under a number advance() could not
  // move past.
  if (sequence_ == UINT64_MAX) return fail(CryptoError::message_limit());
  auto n = nonce();
  auto out = aead_run(true, aead_, key_.view(), n, aad, plaintext);
  secure_wipe(n.data(), n.size());
  if (!out) return out;
  // The sequence number moves on only after a successful seal, and before the ciphertext is handed
  // out, so the next message cannot reuse this nonce.
  MARVEK_TRY_VOID(advance());
  return out;
}

// Messages must be opened in the order they were sealed, since the sequence number is not sent
// with them. A failed open leaves the number as it was: after a damaged ciphertext is refused, the
// right one can still be opened.
Result<Bytes, CryptoError> RecipientContext::open(ByteView aad, ByteView ciphertext) {
  if (sequence_ == UINT64_MAX) return fail(CryptoError::message_limit());
  auto n = nonce();
  auto out = aead_run(false, aead_, key_.view(), n, aad, ciphertext);
  // Wiped before the result is examined, so the failing path is covered too.
  secure_wipe(n.data(), n.size());
  if (!out) return out;
  MARVEK_TRY_VOID(advance());
  return out;
}

Result<Sender, CryptoError> setup_sender(const Parameters& params, ByteView recipient_public_key,
                                         std::optional<Ekm> ekm) {
  MARVEK_TRY_VOID(verify_psk_inputs(params));
  SecretArray<xwing::kEncapsulationRandomSize> drawn;
  // Randomness is drawn only when the caller supplied none, and only after the PSK inputs have
  // passed.
  if (!ekm) MARVEK_TRY_VOID(draw_ekm(drawn.mutable_view()));
  auto encapsulated = xwing::encapsulate(recipient_public_key, ekm ? *ekm : drawn.view());
  if (!encapsulated) return fail(encapsulated.error());
  // Only the ciphertext is moved out; the shared secret stays in `encapsulated` for the key
  // schedule below.
  Sender sender{std::move(encapsulated->ciphertext), ContextAccess::make<SenderContext>()};
  MARVEK_TRY_VOID(
      key_schedule(sender.context, params, kKemXWing, encapsulated->shared_secret.view()));
  return sender;
}

// Success does not mean that the two sides agree. If info or the PSK differs from the sender's,
// the context is still built, and the difference shows when open() fails or exported secrets do
// not match.
Result<RecipientContext, CryptoError> setup_recipient(const Parameters& params,
                                                      const xwing::DecapsulationKey& key,
                                                      ByteView encapsulated_key) {
  MARVEK_TRY_VOID(verify_psk_inputs(params));
  const auto shared_secret = MARVEK_TRY(key.decapsulate(encapsulated_key));
  auto context = ContextAccess::make<RecipientContext>();
  MARVEK_TRY_VOID(key_schedule(context, params, kKemXWing, shared_secret.view()));
  return context;
}

// The context lives for this one message, so the receiver needs the encapsulated key returned
// beside the ciphertext.
Result<Sealed, CryptoError> seal(const Parameters& params, ByteView recipient_public_key,
                                 ByteView aad, ByteView plaintext, std::optional<Ekm> ekm) {
  auto sender = MARVEK_TRY(setup_sender(params, recipient_public_key, ekm));
  auto ciphertext = MARVEK_TRY(sender.context.seal(aad, plaintext));
  return Sealed{std::move(sender.encapsulated_key), std::move(ciphertext)};
}

// Opens with a newly set-up context, so it fits the first message of a sender's context and not
// later ones.
Result<Bytes, CryptoError> open(const Parameters& params, const xwing::DecapsulationKey& key,
                                ByteView encapsulated_key, ByteView aad, ByteView ciphertext) {
  auto context = MARVEK_TRY(setup_recipient(params, key, encapsulated_key));
  return context.open(aad, ciphertext);
}

Result<ExportedSecret, CryptoError> send_export(const Parameters& params,
                                                ByteView recipient_public_key,
                                                ByteView exporter_context, std::size_t length,
                                                std::optional<Ekm> ekm) {
  auto sender = MARVEK_TRY(setup_sender(params, recipient_public_key, ekm));
  // No message is sealed; the receiver rebuilds the secret from the encapsulated key with the same
  // exporter context and length.
  auto secret = MARVEK_TRY(sender.context.export_secret(exporter_context, length));
  return ExportedSecret{std::move(sender.encapsulated_key), std::move(secret)};
}

Result<SecretBytes, CryptoError> receive_export(const Parameters& params,
                                                const xwing::DecapsulationKey& key,
                                                ByteView encapsulated_key,
                                                ByteView exporter_context, std::size_t length) {
  auto context = MARVEK_TRY(setup_recipient(params, key, encapsulated_key));
  return context.export_secret(exporter_context, length);
}

Result<Sealed, CryptoError> seal_x25519(const Parameters& params, ByteView recipient_public_key,
                                        ByteView aad, ByteView plaintext,
                                        std::optional<X25519Ephemeral> ephemeral) {
  MARVEK_TRY_VOID(verify_psk_inputs(params));
  // The fixed-size span made below requires exactly this many bytes, so the length is settled
  // first.
  if (recipient_public_key.size() != x25519::kKeySize)
    return fail(CryptoError::length("public key", x25519::kKeySize, recipient_public_key.size()));
  SecretArray<x25519::kKeySize> drawn;
  if (!ephemeral && !fill_random(drawn.mutable_view()))
    return fail(CryptoError::randomness_unavailable());
  // A supplied ephemeral key fixes the whole derivation: repeating it with the same recipient and
  // parameters repeats the key and the nonce, so each message needs a new one.
  const auto ephemeral_key = ephemeral ? *ephemeral : X25519Ephemeral(drawn.view());
  const auto exchange = MARVEK_TRY(x25519::exchange(
      ephemeral_key, std::span<const std::uint8_t, x25519::kKeySize>(recipient_public_key)));
  // A view into `exchange`, valid while that lives; the returned Sealed gets its own copy.
  const ByteView enc(exchange.public_key);
  const auto shared = MARVEK_TRY(x25519_shared_secret(exchange, enc, recipient_public_key));
  auto context = ContextAccess::make<SenderContext>();
  MARVEK_TRY_VOID(key_schedule(context, params, kKemX25519, shared.view()));
  auto ciphertext = MARVEK_TRY(context.seal(aad, plaintext));
  return Sealed{Bytes(enc.begin(), enc.end()), std::move(ciphertext)};
}

Result<Bytes, CryptoError> open_x25519(const Parameters& params,
                                       std::span<const std::uint8_t, x25519::kKeySize> private_key,
                                       ByteView encapsulated_key, ByteView aad,
                                       ByteView ciphertext) {
  MARVEK_TRY_VOID(verify_psk_inputs(params));
  if (encapsulated_key.size() != x25519::kKeySize)
    return fail(CryptoError::length("encapsulated key", x25519::kKeySize, encapsulated_key.size()));
  auto exchange = x25519::exchange(
      private_key, std::span<const std::uint8_t, x25519::kKeySize>(encapsulated_key));
  // The public key here arrived as the encapsulated key, so an invalid one is reported as a failed
  // decapsulation. Other errors pass through unchanged.
  if (!exchange) {
    if (exchange.error().kind() == CryptoError::Kind::InvalidPublicKey)
      return fail(CryptoError::decapsulation_failure());
    return fail(exchange.error());
  }
  // exchange() computed our own public key on the way: pkR of the KEM context.
  const auto shared =
      MARVEK_TRY(x25519_shared_secret(*exchange, encapsulated_key, exchange->public_key));
  auto context = ContextAccess::make<RecipientContext>();
  MARVEK_TRY_VOID(key_schedule(context, params, kKemX25519, shared.view()));
  return context.open(aad, ciphertext);
}

}  // namespace marvek::crypto::hpke
