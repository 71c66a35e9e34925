/*
 * Turns the map of history keys into a JSON object of number arrays and back. Reading puts each
 * byte straight into a secret of the array's size, and writing builds a value tree that holds the
 * key bytes as plain numbers.
 */
#include "crypto-worker/state/history.hpp"

#include <string_view>
#include <utility>

namespace marvek::json {

using crypto_worker::state::HistoryKeys;

// As the map and byte-vector codecs read it, in the same order and with the same refusals.
Status Codec<HistoryKeys>::read(const Reader& r, Node n, HistoryKeys& out) {
  if (!n.value->is_object()) return fail(r.invalid_type(n, "a map"));
  out.clear();
  return for_each_entry(
      n,
      [&](std::string_view key_text, Node value, std::optional<std::size_t> key_offset) -> Status {
        std::uint32_t epoch = 0;
        MARVEK_TRY_VOID(MapKey<std::uint32_t>::read(r, key_text, key_offset, epoch));
        if (!value.value->is_array()) return fail(r.invalid_type(value, "a sequence"));
        // Sized before the loop because the view points into this storage; the key is moved into
        // the map only once every element was read.
        SecretBytes key(value.value->size());
        const auto bytes = key.mutable_view();
        MARVEK_TRY_VOID(for_each_element(value, [&](std::size_t i, Node element) -> Status {
          return Codec<std::uint8_t>::read(r, element, bytes[i]);
        }));
        out.insert_or_assign(epoch, std::move(key));
        return {};
      });
}

Value Codec<HistoryKeys>::write(const HistoryKeys& keys) {
  Value out = Value::object();
  auto& object = out.get_ref<Object&>();
  object.reserve(keys.size());
  for (const auto& [epoch, key] : keys) {
    Value bytes = Value::array();
    auto& array = bytes.get_ref<Array&>();
    // Room for the whole key at once: an array that grows would leave the key's first bytes behind
    // in its older blocks.
    array.reserve(key.size());
    for (const std::uint8_t byte : key.view()) array.emplace_back(byte);
    append(object, MapKey<std::uint32_t>::write(epoch), std::move(bytes));
  }
  return out;
}

}  // namespace marvek::json
