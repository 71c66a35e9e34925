// Feeds arbitrary bytes to the key directory's proof decoders, chosen by the first byte: 0 audit
// response, 1 append-only proof body, 2 lookup message (type 3), 3 history message (type 4),
// 4 lookup proof body, 5 history proof body, 6 directory value. Whatever decodes must encode
// back to the same bytes, and the proof checks run on it under a fixed key and root without
// crashing.
#include <cstdlib>

#include "kt/akd/audit.hpp"
#include "kt/akd/history.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/values/directory_value.hpp"

namespace {

using namespace marvek;
using namespace marvek::kt;

void require(bool condition) {
  if (!condition) std::abort();
}

// The Ed25519 base point: a valid VRF key whose proofs nobody here can make.
const Bytes& vrf_key() {
  static const Bytes key = [] {
    Bytes k(32, 0x66);
    k[0] = 0x58;
    return k;
  }();
  return key;
}

const Hash kRoot{0x42};

void check_lookup_body(ByteView body) {
  const auto proof = codec::decode_lookup_proof(body);
  if (!proof) return;
  require(codec::encode_lookup_proof(*proof) == Bytes(body.begin(), body.end()));
  const Bytes key{3, 1, 'x'};
  (void)proof_backend::check_lookup(vrf_key(), kRoot, key, *proof);
}

void check_history_body(ByteView body) {
  const auto proof = codec::decode_history_proof(body);
  if (!proof) return;
  require(codec::encode_history_proof(*proof) == Bytes(body.begin(), body.end()));
  const Bytes key{3, 1, 'x'};
  (void)proof_backend::check_history(vrf_key(), kRoot, 1000, key, *proof);
}

void check_append_only_body(ByteView body) {
  const auto proof = codec::decode_append_only_proof(body);
  if (!proof) return;
  require(codec::encode_append_only_proof(*proof) == Bytes(body.begin(), body.end()));
  akd::AppendOnlyInput input;
  input.roots.assign(proof->steps.size() + 1, kRoot);
  input.steps = proof->steps;
  input.epochs = proof->epochs;
  (void)akd::check_append_only(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0]) {
    case 0:
      if (const auto response = codec::decode_audit_response(in)) {
        require(codec::encode_audit_response(*response) == Bytes(in.begin(), in.end()));
        check_append_only_body(response->proof);
      }
      break;
    case 1:
      check_append_only_body(in);
      break;
    case 2:
    case 3: {
      const bool lookup = data[0] == 2;
      const auto type = lookup ? codec::MessageType::LookupProof : codec::MessageType::HistoryProof;
      const auto message =
          codec::decode_label_proof_message(in, type, lookup ? kMaxLookupProof : kMaxHistoryProof);
      if (!message) break;
      require(*codec::encode_label_proof_message(*message, type) == Bytes(in.begin(), in.end()));
      if (lookup) {
        check_lookup_body(message->proof);
      } else {
        check_history_body(message->proof);
      }
      break;
    }
    case 4:
      check_lookup_body(in);
      break;
    case 5:
      check_history_body(in);
      break;
    case 6:
      if (const auto value = values::decode_directory_value(in)) {
        require(values::encode_directory_value(*value) == Bytes(in.begin(), in.end()));
        (void)values::value_fingerprint(*value);
      }
      break;
    default:
      break;
  }
  return 0;
}
