// Reads arbitrary bytes as the crypto worker's state documents: the first byte picks the
// identity state, the "mls" plaintext (length prefix, JSON, snapshot) or a conversation's
// history record. What reads must write and read back to the same record.
#include <cstdlib>
#include <string_view>

#include "crypto-worker/state/documents.hpp"
#include "crypto-worker/state/history.hpp"

using namespace marvek;
namespace st = marvek::crypto_worker::state;

namespace {

std::string_view text_of(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto value = read(text);
  if (!value) return;
  auto written = write(*value);
  if (!written) return;  // a text that is not UTF-8 cannot be written
  auto again = read(text_of(written->view()));
  if (!again) std::abort();
  T expected = std::move(*value);
  if constexpr (requires { expected.recovery; }) expected.recovery = nullptr;
  if (!(*again == expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] & 2) {
    round_trip<st::HistoryState>(
        text_of(rest), [](std::string_view t) { return json::from_text<st::HistoryState>(t); },
        [](const st::HistoryState& h) -> Result<SecretBytes, JsonError> {
          auto text = json::to_text(h, json::Style::Compact);
          if (!text) return fail(std::move(text).error());
          return SecretBytes(
              ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        });
  } else if (data[0] & 1) {
    const auto parts = st::split_mls_plaintext(rest);
    if (!parts) return 0;
    round_trip<st::MlsState>(text_of(parts->json), st::read_mls_state, st::write_mls_state);
  } else {
    round_trip<st::State>(text_of(rest), st::read_state, st::write_state);
  }
  return 0;
}
