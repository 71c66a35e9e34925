#include "crypto-worker/state/documents.hpp"

#include <cstring>

namespace marvek::crypto_worker::state {
namespace {

template <class T>
Result<T, JsonError> read_document(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return fail(std::move(document).error());
  return json::from_document<T>(*document);
}

// The printed text moves into a buffer that is wiped on drop; the text's own block is wiped
// over its whole capacity before it goes.
template <class T>
Result<SecretBytes, JsonError> write_document(const T& value) {
  auto text = json::print(json::to_value(value), json::Style::Compact);
  if (!text) return fail(std::move(text).error());
  SecretBytes out(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()),
                                                text->size()));
  secure_wipe(text->data(), text->capacity());
  return out;
}

}  // namespace

Result<State, JsonError> read_state(std::string_view text) { return read_document<State>(text); }

Result<MlsState, JsonError> read_mls_state(std::string_view text) {
  return read_document<MlsState>(text);
}

Result<SecretBytes, JsonError> write_state(const State& state) { return write_document(state); }

Result<SecretBytes, JsonError> write_mls_state(const MlsState& state) {
  return write_document(state);
}

std::optional<MlsParts> split_mls_plaintext(ByteView plain) {
  if (plain.size() < 4) return std::nullopt;
  const std::size_t n = (std::size_t{plain[0]} << 24) | (std::size_t{plain[1]} << 16) |
                        (std::size_t{plain[2]} << 8) | std::size_t{plain[3]};
  if (plain.size() - 4 < n) return std::nullopt;
  return MlsParts{plain.subspan(4, n), plain.subspan(4 + n)};
}

SecretBytes join_mls_plaintext(ByteView json_text, ByteView snapshot) {
  SecretBytes out(4 + json_text.size() + snapshot.size());
  auto bytes = out.mutable_view();
  const auto n = static_cast<std::uint32_t>(json_text.size());
  bytes[0] = static_cast<std::uint8_t>(n >> 24);
  bytes[1] = static_cast<std::uint8_t>(n >> 16);
  bytes[2] = static_cast<std::uint8_t>(n >> 8);
  bytes[3] = static_cast<std::uint8_t>(n);
  if (!json_text.empty()) std::memcpy(bytes.data() + 4, json_text.data(), json_text.size());
  if (!snapshot.empty()) {
    std::memcpy(bytes.data() + 4 + json_text.size(), snapshot.data(), snapshot.size());
  }
  return out;
}

}  // namespace marvek::crypto_worker::state
