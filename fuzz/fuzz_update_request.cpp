// Reads arbitrary bytes as an update verifier request, for the build chosen by the first byte
// (even: Ed25519, odd: ML-DSA-44), with reads of varying size; an accepted request must
// re-encode to exactly the bytes read.
#include <cstdlib>

#include "update-verifier/frame.hpp"

namespace {

using namespace marvek;
using namespace marvek::update_verifier::frame;

class ChunkedSource {
 public:
  ChunkedSource(ByteView data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> out) {
    const std::size_t n = std::min({out.size(), chunk_, data_.size()});
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    return n;
  }

 private:
  ByteView data_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const UpdateAlgorithm build = (data[0] & 1) ? UpdateAlgorithm::MlDsa44 : UpdateAlgorithm::Ed25519;
  const std::size_t chunk = 1 + (data[0] >> 1);
  const ByteView input(data + 1, size - 1);
  ChunkedSource source(input, chunk);
  auto request = read_request(source, build);
  if (!request) return 0;
  const Bytes encoded = encode_request(*request);
  if (encoded.size() != input.size() ||
      !std::equal(encoded.begin(), encoded.end(), input.begin())) {
    std::abort();
  }
  const UpdateVerifierReply reply = reply_digest(*request);
  if (reply[8] != wire_byte(build)) std::abort();
  return 0;
}
