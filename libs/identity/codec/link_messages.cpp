/*
 * Turns the three device-link messages into bytes and back. Each encoder writes a two-byte header
 * of kind and version and then the fields in wire order; each decoder limits the total size first,
 * then reads the same order through a Cursor and stops at the first error. Keys and names are
 * checked while decoding only, so an encoder relies on its caller for valid fields.
 */
#include "identity/codec/link_messages.hpp"

#include "identity/codec/display_name.hpp"
#include "identity/codec/keys.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::identity::codec {

Bytes encode_link_pake_message(std::span<const std::uint8_t, kLinkPakePayloadSize> payload) {
  Bytes out;
  out.reserve(kLinkPakeMessageSize);
  put_header(out, RecordKind::LinkPakeMessage);
  put_bytes(out, payload);
  return out;
}

Result<LinkPakePayload, IdentityError> decode_link_pake_message(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kLinkPakeMessageSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::LinkPakeMessage));
  // No finish call is needed: the size is capped at 35 bytes, and 2 header bytes plus 33 payload
  // bytes use them all.
  return cursor.array<kLinkPakePayloadSize>();
}

Bytes encode_link_device_offer_body(const LinkDeviceOffer& offer) {
  Bytes out;
  out.reserve(kLinkDeviceOfferMaxSize);
  put_header(out, RecordKind::LinkDeviceOffer);
  put_bytes(out, offer.device_id);
  put_u32(out, offer.key_epoch);
  put_tag(out, kEd25519Tag);
  put_bytes(out, offer.signature_key);
  put_tag(out, kXWingTag);
  put_bytes(out, offer.kem_key);
  put_display_name(out, offer.name);
  return out;
}

// The confirmation goes after the body, so the bytes it is checked against are exactly the record
// without its last 32 bytes.
Bytes encode_link_device_offer(const LinkDeviceOffer& offer) {
  Bytes out = encode_link_device_offer_body(offer);
  put_bytes(out, offer.confirmation);
  return out;
}

Result<LinkDeviceOffer, IdentityError> decode_link_device_offer(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kLinkDeviceOfferMaxSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::LinkDeviceOffer));
  LinkDeviceOffer offer;
  offer.device_id = MARVEK_TRY(cursor.array<kDeviceIdSize>());
  offer.key_epoch = MARVEK_TRY(cursor.u32());
  // Epochs count from 1; zero is refused before any key is examined.
  if (offer.key_epoch == 0) return fail(IdentityError::malformed("key epoch 0"));
  MARVEK_TRY_VOID(read_tag(cursor, kEd25519Tag));
  offer.signature_key = MARVEK_TRY(read_ed25519_public_key(cursor));
  MARVEK_TRY_VOID(read_tag(cursor, kXWingTag));
  const ByteView kem = MARVEK_TRY(cursor.take(kKemPublicKeySize));
  offer.kem_key = MARVEK_TRY(check_kem_public_key(kem));
  offer.name = MARVEK_TRY(read_display_name(cursor));
  // Decides how a wrong tail is named: 31 bytes left are a truncation, while 33 pass here and fail
  // in finish as trailing bytes.
  if (cursor.remaining() < kConfirmationSize) return fail(IdentityError::truncated());
  offer.confirmation = MARVEK_TRY(cursor.array<kConfirmationSize>());
  MARVEK_TRY_VOID(cursor.finish());
  return offer;
}

Bytes encode_sealed_link_bundle(const SealedLinkBundle& bundle) {
  Bytes out;
  out.reserve(2 + kKemEncapsulationSize + 3 + bundle.ciphertext.size());
  put_header(out, RecordKind::SealedLinkBundle);
  put_bytes(out, bundle.encapsulation);
  // The length field has three bytes, so the ciphertext must not exceed 0xFFFFFF bytes, and the
  // decoder also wants at least 16.
  put_u24_bytes(out, bundle.ciphertext);
  return out;
}

Result<SealedLinkBundle, IdentityError> decode_sealed_link_bundle(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kSealedLinkBundleMaxSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::SealedLinkBundle));
  SealedLinkBundle bundle;
  const ByteView encapsulation = MARVEK_TRY(cursor.take(kKemEncapsulationSize));
  const ByteView ciphertext =
      MARVEK_TRY(read_u24_bytes(cursor, kMinSealedCiphertext, kMaxSealedCiphertext));
  MARVEK_TRY_VOID(cursor.finish());
  // Copying waits until the whole frame has been accepted, so a refused record, which may be about
  // 16 MB, is not copied first.
  bundle.encapsulation.assign(encapsulation.begin(), encapsulation.end());
  bundle.ciphertext.assign(ciphertext.begin(), ciphertext.end());
  return bundle;
}

}  // namespace marvek::identity::codec
