// Feeds arbitrary bytes to the key-transparency decoders, chosen by the first byte: 0 log
// descriptor, 1 signed head, 2 head envelope, 3 witnessed checkpoint (then its note, checkpoint
// text and the whole check under a fixed log), 4 signed note (and its text as a checkpoint),
// 5 witness key text. A decoded descriptor or head must encode back to the input bytes.
#include <cstdlib>

#include "kt/codec/messages.hpp"
#include "kt/witness/checkpoint.hpp"
#include "kt/witness/key.hpp"
#include "kt/witness/note.hpp"

namespace {

using namespace marvek;
using namespace marvek::kt;

void require(bool condition) {
  if (!condition) std::abort();
}

LogDescriptor fixed_log() {
  // The Ed25519 base point, a valid key and VRF key that signs nothing here.
  LogDescriptor log;
  log.signing_key.fill(0x66);
  log.signing_key[0] = 0x58;
  log.suite_params.assign(log.signing_key.begin(), log.signing_key.end());
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0]) {
    case 0:
      if (const auto d = codec::decode_log_descriptor(in)) {
        const Bytes again = codec::encode_log_descriptor(*d);
        require(Bytes(in.begin(), in.end()) == again);
      }
      break;
    case 1:
      if (const auto h = codec::decode_signed_head(in)) {
        const Bytes again = codec::encode_signed_head(*h);
        require(Bytes(in.begin(), in.end()) == again);
      }
      break;
    case 2:
      if (const auto h = codec::decode_head_envelope(in)) {
        const Bytes again = codec::encode_head_envelope(*h);
        require(Bytes(in.begin(), in.end()) == again);
      }
      break;
    case 3:
      if (const auto w = codec::decode_witnessed_checkpoint(in)) {
        static const LogDescriptor log = fixed_log();
        SignedHead head;
        head.log_id = codec::log_id(log);
        head.epoch = w->hashes.size();
        witness::WitnessPolicy policy;
        (void)witness::verify_witnessed_checkpoint(log, "example.org/marvek-kt/v1", head, *w,
                                                   policy, 0);
        if (const auto n = witness::note::parse_note(w->note)) {
          (void)witness::parse_checkpoint(n->text);
        }
      }
      break;
    case 4:
      if (const auto n = witness::note::parse_note(in)) {
        require(n->signatures.size() <= witness::note::kMaxSignatures);
        (void)witness::parse_checkpoint(n->text);
      }
      break;
    case 5:
      (void)witness::parse_witness_key(as_text(in));
      break;
    default:
      break;
  }
  return 0;
}
