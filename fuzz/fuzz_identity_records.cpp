// Reads arbitrary bytes as an identity record: the first byte (the record's own kind byte)
// chooses the reader. Whatever a reader accepts must encode back to exactly the input bytes.
#include <cstdlib>

#include "identity/codec/link_messages.hpp"
#include "identity/codec/records.hpp"

namespace {

using namespace marvek;
using namespace marvek::identity::codec;

// Takes the reader's result together with the input it came from, so each case below differs only
// in its reader and its encoder.
template <class T, class Encode>
void round_trip(const Result<T, marvek::identity::IdentityError>& decoded, ByteView in,
                Encode encode) {
  // A refusal is a valid outcome; only accepted input has to survive re-encoding.
  if (!decoded) return;
  const Bytes again = encode(*decoded);
  // The four-iterator form of std::equal also compares lengths, so an encoding that drops or adds
  // trailing bytes aborts too.
  if (!std::equal(again.begin(), again.end(), in.begin(), in.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  // Empty input gets kind 0, which has no case, so it lands in the default branch and every reader
  // must refuse it.
  const std::uint8_t kind = in.empty() ? 0 : in[0];
  // The readers get the whole input with the kind byte still in front, so the encoders must write
  // that byte back as well.
  switch (kind) {
    case 0x01:
      round_trip(decode_device_signing_certificate(in), in,
                 [](const auto& r) { return encode_device_signing_certificate(r); });
      break;
    case 0x02:
      round_trip(decode_device_certificate(in), in,
                 [](const auto& r) { return encode_device_certificate(r); });
      break;
    case 0x03:
      round_trip(decode_device_credential(in), in,
                 [](const auto& r) { return device_credential_bytes(r); });
      break;
    case 0x04:
      round_trip(decode_device_revocation(in), in,
                 [](const auto& r) { return encode_device_revocation(r); });
      break;
    case 0x06:
      round_trip(decode_account_statement(in), in,
                 [](const auto& r) { return encode_account_statement(r); });
      break;
    case 0x10:
      round_trip(decode_link_pake_message(in), in,
                 [](const LinkPakePayload& p) { return encode_link_pake_message(p); });
      break;
    case 0x11:
      round_trip(decode_link_device_offer(in), in,
                 [](const LinkDeviceOffer& o) { return encode_link_device_offer(o); });
      break;
    case 0x12:
      round_trip(decode_sealed_link_bundle(in), in,
                 [](const SealedLinkBundle& b) { return encode_sealed_link_bundle(b); });
      break;
    // Kind 0x05 comes here too, as the cases go from 0x04 to 0x06. The || chain stops at the first
    // reader that accepts, and one is enough to abort.
    default:
      // Any other kind byte is refused by every reader.
      if (decode_device_signing_certificate(in) || decode_device_certificate(in) ||
          decode_device_credential(in) || decode_device_revocation(in) ||
          decode_account_statement(in) || decode_link_pake_message(in) ||
          decode_link_device_offer(in) || decode_sealed_link_bundle(in)) {
        std::abort();
      }
      break;
  }
  return 0;
}
