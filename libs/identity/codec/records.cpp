/*
 * Encodes and decodes the signed identity records: signing certificate, device certificate,
 * credential, revocation and account statement. A decoder caps the size, reads the header, then
 * takes the fields in wire order from one Cursor and stops at the first error. On the way out, a
 * body function writes everything except the signature and signed_record adds that last, so the
 * signed bytes and the stored bytes come from the same code. Signatures are carried but not
 * verified here, and a decoded record is therefore well formed, not authenticated.
 */
#include "identity/codec/records.hpp"

#include "identity/codec/display_name.hpp"
#include "identity/codec/keys.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::identity::codec {

namespace {

// Generations count from 1, so a zero field is malformed; the decoders with a generation field
// read it through here or through read_device_fields.
Result<std::uint32_t, IdentityError> read_generation(Cursor& cursor) {
  const std::uint32_t generation = MARVEK_TRY(cursor.u32());
  if (generation == 0) return fail(IdentityError::malformed("generation 0"));
  return generation;
}

Result<std::uint32_t, IdentityError> read_key_epoch(Cursor& cursor) {
  const std::uint32_t epoch = MARVEK_TRY(cursor.u32());
  if (epoch == 0) return fail(IdentityError::malformed("key epoch 0"));
  return epoch;
}

// Takes a fixed number of bytes and copies them, so the signature outlives the input buffer. Its
// content is not examined.
Result<CompositeSignature, IdentityError> read_composite_signature(Cursor& cursor) {
  const ByteView bytes = MARVEK_TRY(cursor.take(kCompositeSignatureSize));
  return CompositeSignature{Bytes(bytes.begin(), bytes.end())};
}

// The fields that device certificates and credentials share, up to the signature key.
struct DeviceFields {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  // After a successful read, not_before is strictly less than not_after; the zero defaults do not
  // meet that rule.
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  Ed25519PublicKey signature_key{};
};

// Expects the header to have been read already. The order must match put_device_fields, since
// nothing on the wire names the fields.
Result<DeviceFields, IdentityError> read_device_fields(Cursor& cursor) {
  DeviceFields f;
  f.identity = MARVEK_TRY(cursor.array<kFingerprintSize>());
  f.generation = MARVEK_TRY(read_generation(cursor));
  f.device_id = MARVEK_TRY(cursor.array<kDeviceIdSize>());
  f.key_epoch = MARVEK_TRY(read_key_epoch(cursor));
  f.not_before = MARVEK_TRY(cursor.u64());
  f.not_after = MARVEK_TRY(cursor.u64());
  // An empty period is refused as well: 100 to 100 fails, 100 to 101 passes. The values are
  // compared only with each other, not with a clock.
  if (f.not_before >= f.not_after) {
    return fail(IdentityError::malformed("not_before must be before not_after"));
  }
  MARVEK_TRY_VOID(read_tag(cursor, kEd25519Tag));
  f.signature_key = MARVEK_TRY(read_ed25519_public_key(cursor));
  return f;
}

// These overloads let signed_record handle both signature types. The view points into the
// signature passed in, so it must not outlive that record.
ByteView signature_bytes(const CompositeSignature& s) { return s.bytes; }
ByteView signature_bytes(const Ed25519Signature& s) { return s; }

// The whole record: the body that the signature covers, then the signature.
template <class Record>
Bytes signed_record(const Record& r, std::size_t size, void (*body)(const Record&, Bytes&)) {
  Bytes out;
  // The size is only a reservation; a wrong value would cost a reallocation but would not alter
  // the output.
  out.reserve(size);
  // The body has to come first: the decoders look for the signature after the last field.
  body(r, out);
  put_bytes(out, signature_bytes(r.signature));
  return out;
}

// Works for any record that has these seven members under the same names, here the device
// certificate and the device credential.
template <class Record>
void take_device_fields(Record& r, const DeviceFields& f) {
  r.identity = f.identity;
  r.generation = f.generation;
  r.device_id = f.device_id;
  r.key_epoch = f.key_epoch;
  r.not_before = f.not_before;
  r.not_after = f.not_after;
  r.signature_key = f.signature_key;
}

// Unlike read_device_fields, this also writes the header, so a caller must not put one itself. The
// kind is the only thing that distinguishes the output for the two record types.
template <class Record>
void put_device_fields(Bytes& out, RecordKind kind, const Record& r) {
  put_header(out, kind);
  put_bytes(out, r.identity);
  put_u32(out, r.generation);
  put_bytes(out, r.device_id);
  put_u32(out, r.key_epoch);
  put_u64(out, r.not_before);
  put_u64(out, r.not_after);
  put_tag(out, kEd25519Tag);
  put_bytes(out, r.signature_key);
}

}  // namespace

// ---- DeviceSigningCertificate ------------------------------------------------------------------

Result<DeviceSigningCertificate, IdentityError> decode_device_signing_certificate(ByteView bytes) {
  // An upper limit even though this record has one fixed size; a shorter input fails later, in the
  // read that runs out of bytes.
  MARVEK_TRY_VOID(check_size(bytes, kDeviceSigningCertificateSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::DeviceSigningCertificate));
  DeviceSigningCertificate c;
  c.identity = MARVEK_TRY(cursor.array<kFingerprintSize>());
  c.generation = MARVEK_TRY(read_generation(cursor));
  c.issued_at = MARVEK_TRY(cursor.u64());
  // The composite key reads its own tag, which is why only the credential key below has a separate
  // read_tag.
  c.signing_key = MARVEK_TRY(decode_composite_public_key(cursor));
  MARVEK_TRY_VOID(read_tag(cursor, kEd25519Tag));
  c.credential_key = MARVEK_TRY(read_ed25519_public_key(cursor));
  c.signature = MARVEK_TRY(read_composite_signature(cursor));
  MARVEK_TRY_VOID(cursor.finish());
  return c;
}

// Appends to out without clearing it. A signer must pass an empty buffer to get the body alone.
void encode_device_signing_certificate_body(const DeviceSigningCertificate& c, Bytes& out) {
  put_header(out, RecordKind::DeviceSigningCertificate);
  put_bytes(out, c.identity);
  put_u32(out, c.generation);
  put_u64(out, c.issued_at);
  encode_composite_public_key(c.signing_key, out);
  put_tag(out, kEd25519Tag);
  put_bytes(out, c.credential_key);
}

Bytes encode_device_signing_certificate(const DeviceSigningCertificate& c) {
  return signed_record(c, kDeviceSigningCertificateSize, encode_device_signing_certificate_body);
}

// ---- DeviceCertificate -------------------------------------------------------------------------

Result<DeviceCertificate, IdentityError> decode_device_certificate(ByteView bytes) {
  // The name makes this record variable in length, so only the maximum can be tested up front.
  MARVEK_TRY_VOID(check_size(bytes, kDeviceCertificateMaxSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::DeviceCertificate));
  const DeviceFields f = MARVEK_TRY(read_device_fields(cursor));
  DeviceCertificate c;
  take_device_fields(c, f);
  MARVEK_TRY_VOID(read_tag(cursor, kXWingTag));
  const ByteView kem = MARVEK_TRY(cursor.take(kKemPublicKeySize));
  c.kem_key = MARVEK_TRY(check_kem_public_key(kem));
  // The signature begins wherever the name ends. If the name's length byte were one too small, the
  // signature would be read one byte early and finish would find a byte left over.
  c.name = MARVEK_TRY(read_display_name(cursor));
  c.signature = MARVEK_TRY(read_composite_signature(cursor));
  MARVEK_TRY_VOID(cursor.finish());
  return c;
}

void encode_device_certificate_body(const DeviceCertificate& c, Bytes& out) {
  put_device_fields(out, RecordKind::DeviceCertificate, c);
  put_tag(out, kXWingTag);
  put_bytes(out, c.kem_key);
  put_display_name(out, c.name);
}

// The minimum size is that of a certificate with an empty name, so a 10-byte name adds 10.
Bytes encode_device_certificate(const DeviceCertificate& c) {
  return signed_record(c, kDeviceCertificateMinSize + c.name.size(),
                       encode_device_certificate_body);
}

// Hashes the full encoding, signature included: two certificates with equal fields but different
// signatures have different digests.
marvek::crypto::Sha256Digest device_certificate_digest(const DeviceCertificate& c) {
  return marvek::crypto::sha256({encode_device_certificate(c)});
}

// ---- DeviceCredential --------------------------------------------------------------------------

Result<DeviceCredential, IdentityError> decode_device_credential(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kDeviceCredentialSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::DeviceCredential));
  const DeviceFields f = MARVEK_TRY(read_device_fields(cursor));
  DeviceCredential c;
  take_device_fields(c, f);
  // A credential carries a plain Ed25519 signature in a fixed array, where the other records here
  // carry a composite one.
  c.signature = MARVEK_TRY(cursor.array<kEd25519SignatureSize>());
  MARVEK_TRY_VOID(cursor.finish());
  return c;
}

void encode_device_credential_body(const DeviceCredential& c, Bytes& out) {
  put_device_fields(out, RecordKind::DeviceCredential, c);
}

// The signature covers a length byte, the label and then the body, whereas the stored record has
// no label. A verifier must therefore rebuild this message and cannot simply cut the signature off
// the record.
Bytes device_credential_signing_message(const DeviceCredential& c) {
  Bytes out;
  out.reserve(kDeviceCredentialSigningMessageSize);
  // The length has to fit in one byte; the cast would drop anything above 255.
  put_u8(out, static_cast<std::uint8_t>(kDeviceCredentialLabel.size()));
  put_bytes(out, as_bytes(kDeviceCredentialLabel));
  encode_device_credential_body(c, out);
  return out;
}

// The stored form: body and signature, without the label that device_credential_signing_message
// puts in front.
Bytes device_credential_bytes(const DeviceCredential& c) {
  return signed_record(c, kDeviceCredentialSize, encode_device_credential_body);
}

// ---- DeviceRevocation --------------------------------------------------------------------------

Result<DeviceRevocation, IdentityError> decode_device_revocation(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kDeviceRevocationSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::DeviceRevocation));
  DeviceRevocation r;
  r.identity = MARVEK_TRY(cursor.array<kFingerprintSize>());
  r.generation = MARVEK_TRY(read_generation(cursor));
  r.device_id = MARVEK_TRY(cursor.array<kDeviceIdSize>());
  r.key_epoch = MARVEK_TRY(read_key_epoch(cursor));
  r.revoked_at = MARVEK_TRY(cursor.u64());
  // Longer inputs are already gone, so this catches short ones before the signature is read.
  // Because the fields come first, a short record with generation 0 is reported as malformed, not
  // as truncated.
  if (bytes.size() != kDeviceRevocationSize) return fail(IdentityError::truncated());
  r.signature = MARVEK_TRY(read_composite_signature(cursor));
  MARVEK_TRY_VOID(cursor.finish());
  return r;
}

// The order here must stay in step with decode_device_revocation; changing it would also change
// the bytes that existing signatures cover.
void encode_device_revocation_body(const DeviceRevocation& r, Bytes& out) {
  put_header(out, RecordKind::DeviceRevocation);
  put_bytes(out, r.identity);
  put_u32(out, r.generation);
  put_bytes(out, r.device_id);
  put_u32(out, r.key_epoch);
  put_u64(out, r.revoked_at);
}

Bytes encode_device_revocation(const DeviceRevocation& r) {
  return signed_record(r, kDeviceRevocationSize, encode_device_revocation_body);
}

// ---- AccountStatement --------------------------------------------------------------------------

Result<AccountStatement, IdentityError> decode_account_statement(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kAccountStatementSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::AccountStatement));
  AccountStatement s;
  s.identity = MARVEK_TRY(cursor.array<kFingerprintSize>());
  s.generation = MARVEK_TRY(read_generation(cursor));
  // Server and account are taken as opaque values of 32 and 16 bytes; no rule is applied to their
  // content.
  s.server = MARVEK_TRY(cursor.array<32>());
  s.account = MARVEK_TRY(cursor.array<16>());
  s.signed_at = MARVEK_TRY(cursor.u64());
  // As with revocations, errors in the fields take precedence over a missing or partial signature.
  if (bytes.size() != kAccountStatementSize) return fail(IdentityError::truncated());
  s.signature = MARVEK_TRY(read_composite_signature(cursor));
  MARVEK_TRY_VOID(cursor.finish());
  return s;
}

// Everything the signature covers, with no label in front, in contrast to the credential's signing
// message.
void encode_account_statement_body(const AccountStatement& s, Bytes& out) {
  put_header(out, RecordKind::AccountStatement);
  put_bytes(out, s.identity);
  put_u32(out, s.generation);
  put_bytes(out, s.server);
  put_bytes(out, s.account);
  put_u64(out, s.signed_at);
}

Bytes encode_account_statement(const AccountStatement& s) {
  return signed_record(s, kAccountStatementSize, encode_account_statement_body);
}

// The digest covers the signature too, so signing the same statement again with a different
// signature result changes it.
marvek::crypto::Sha256Digest account_statement_digest(const AccountStatement& s) {
  return marvek::crypto::sha256({encode_account_statement(s)});
}

}  // namespace marvek::identity::codec
