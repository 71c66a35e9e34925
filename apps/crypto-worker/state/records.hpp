#pragma once

// The records kept in the worker's state documents and handed over when a device is linked,
// on the JSON record layer: compact, declared field order, byte strings as canonical base64,
// `null` for absent values, maps in ascending key order; readers are strict and also take the
// array form.

#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"

namespace marvek::crypto_worker::state {

// A byte string, written as base64 text.
struct ByteString {
  Bytes bytes;
  friend bool operator==(const ByteString&, const ByteString&) = default;
};

// A 32-byte value, written as base64 text; any other length is "expected 32 bytes".
struct Bytes32 {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const Bytes32&, const Bytes32&) = default;
};

// Why a text is not canonical base64, or nothing when it is.
std::optional<std::string_view> base64_fault(std::string_view text);
// The bytes of a text that base64_fault accepts; nothing for any other text.
std::optional<Bytes> decode_base64(std::string_view text);

// Where and when the user verified an identity.
struct Verified {
  std::string server;
  std::string label;
  std::uint64_t at_ms = 0;
  friend bool operator==(const Verified&, const Verified&) = default;
};
BOOST_DESCRIBE_STRUCT(Verified, (), (server, label, at_ms))
constexpr auto json_record_options(const Verified*) {
  return json::record<Verified>().all_required();
}

// One configured key-transparency witness.
struct WitnessSetting {
  std::string key;
  bool enabled = true;
  friend bool operator==(const WitnessSetting&, const WitnessSetting&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessSetting, (), (key, enabled))
constexpr auto json_record_options(const WitnessSetting*) {
  return json::record<WitnessSetting>(json::field(&WitnessSetting::key).require());
}

// The desktop's witness settings; every field has a default, so `{}` is a whole record.
struct KeyTransparencySettings {
  bool default_witnesses = true;
  std::vector<WitnessSetting> witnesses;
  std::optional<std::uint32_t> required;
  std::uint32_t max_age_hours = 24;
  bool block_new_devices = true;
  friend bool operator==(const KeyTransparencySettings&, const KeyTransparencySettings&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyTransparencySettings, (),
                      (default_witnesses, witnesses, required, max_age_hours, block_new_devices))

// The witness state of one server.
struct Witness {
  bool offered = false;
  std::optional<std::uint64_t> covered_epoch;
  std::uint64_t until_ms = 0;
  std::optional<std::uint64_t> pending_since_ms;
  std::optional<std::string> failure;
  friend bool operator==(const Witness&, const Witness&) = default;
};
BOOST_DESCRIBE_STRUCT(Witness, (), (offered, covered_epoch, until_ms, pending_since_ms, failure))
constexpr auto json_record_options(const Witness*) {
  return json::record<Witness>(json::field(&Witness::covered_epoch).key_may_be_missing(),
                               json::field(&Witness::pending_since_ms).key_may_be_missing(),
                               json::field(&Witness::failure).key_may_be_missing())
      .all_required();
}

// One server of an existing device, as a newly linked device receives it.
struct LinkedServer {
  std::string key;
  std::string label;
  ByteString descriptor;
  ByteString account;
  ByteString statement;
  friend bool operator==(const LinkedServer&, const LinkedServer&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkedServer, (), (key, label, descriptor, account, statement))
constexpr auto json_record_options(const LinkedServer*) {
  return json::record<LinkedServer>().all_required();
}

// The identity data inside a device-link bundle; never stored in a file.
struct LinkData {
  std::vector<ByteString> devices;
  std::vector<LinkedServer> servers;
  std::map<std::string, Verified> verified;
  friend bool operator==(const LinkData&, const LinkData&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkData, (), (devices, servers, verified))
constexpr auto json_record_options(const LinkData*) {
  return json::record<LinkData>().all_required();
}

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

template <>
struct Codec<crypto_worker::state::ByteString> {
  static Status read(const Reader& r, Node n, crypto_worker::state::ByteString& out);
  static Value write(const crypto_worker::state::ByteString& v);
};

template <>
struct Codec<crypto_worker::state::Bytes32> {
  static Status read(const Reader& r, Node n, crypto_worker::state::Bytes32& out);
  static Value write(const crypto_worker::state::Bytes32& v);
};

namespace detail {
// The unsigned map key in a key text: decimal digits only; the error texts are the reader's.
Status read_unsigned_key(const Reader& r, std::string_view key, std::optional<std::size_t> offset,
                         std::uint64_t maximum, std::string_view type, std::uint64_t& out);
}  // namespace detail

// An unsigned-integer map key: a string holding the decimal number ("17"); the map's own order
// writes the entries by value, so 7 comes before 12.
template <class K>
struct MapKey<K, std::enable_if_t<std::is_unsigned_v<K> && !std::is_same_v<K, bool>>> {
  static Status read(const Reader& r, std::string_view key, std::optional<std::size_t> offset,
                     K& out) {
    std::uint64_t value = 0;
    MARVEK_TRY_VOID(detail::read_unsigned_key(r, key, offset, std::numeric_limits<K>::max(),
                                              detail::integer_name<K>(), value));
    out = static_cast<K>(value);
    return {};
  }
  static std::string write(K key) { return detail::integer_text(std::uint64_t{key}); }
};

// A pair: an array of exactly its two members.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(const Reader& r, Node n, std::pair<A, B>& out) {
    static constexpr std::string_view kExpected = "a tuple of size 2";
    if (!n.value->is_array()) return fail(r.invalid_type(n, kExpected));
    const std::size_t size = n.value->size();
    if (size < 2) return fail(r.invalid_length(n, size, kExpected));
    if (size > 2) return fail(r.invalid_length(n, size, "fewer elements in array"));
    return for_each_element(n, [&](std::size_t i, Node element) -> Status {
      return i == 0 ? Codec<A>::read(r, element, out.first)
                    : Codec<B>::read(r, element, out.second);
    });
  }
  static Value write(const std::pair<A, B>& v) {
    Value out = Value::array();
    auto& array = out.get_ref<Array&>();
    array.push_back(Codec<A>::write(v.first));
    array.push_back(Codec<B>::write(v.second));
    return out;
  }
};

}  // namespace marvek::json
