#pragma once

// The JSON record layer of the profile files and every other JSON the program reads or writes.
//
// Text is parsed into an ordered value (`Value`, keys in document order) by nlohmann's SAX
// parser under our own rules: exactly one value with only white space after it, at most 128
// nested containers, no byte-order mark, and a key repeated in an object keeps the place of its
// first occurrence and the value of its last. `parse_document` also records where every value and
// every key occurrence lies, so that the record reader can name the line and column of a problem
// and can refuse a repeated field of a record.
//
// Records are the same described structs the compact worker codec uses (BOOST_DESCRIBE_STRUCT,
// BOOST_DESCRIBE_ENUM). By default a record's JSON object has one key per member, named like the
// member; an absent key takes the member's value in `T{}`; unknown and repeated keys are refused;
// every member is written, in declaration order. A record that needs more declares, next to its
// struct, a constexpr function found by argument-dependent lookup:
//
//   constexpr auto json_record_options(const Receipt*) {
//     return json::record<Receipt>(json::field(&Receipt::child_pid).named("child-pid"))
//         .all_required();
//   }
//
// Enumerations are written as their names: the enumerator names turned into snake_case unless the
// enumeration declares `constexpr json::Case json_enum_case(E) { return json::Case::Kebab; }` or
// lists its names with `constexpr std::array<std::string_view, N> json_enum_names(E)`.
// Types with a JSON shape of their own specialise `json::Codec<T>`.
//
// Refusals use the standard wording of typed JSON readers ("invalid type: integer `1`, expected a
// boolean", "unknown field `x`, expected one of `a`, `b`", "missing field `key`", ...), and carry
// the position of the problem when the value came from `parse_document`: the last character
// read when it was found (the key of a field problem, the last character of a scalar of the wrong
// kind, the opening bracket of a container of the wrong kind, the closing bracket of a record
// that lacks a field or has the wrong length).

#include <array>
#include <bitset>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_error.hpp"
#include "base/result.hpp"

namespace marvek::json {

using Value = nlohmann::ordered_json;
using Object = Value::object_t;
using Array = Value::array_t;
using Status = Result<void, JsonError>;

inline constexpr std::size_t kMaxDepth = 128;

// Where a parsed value lies in its text, as byte offsets just past a character (so an offset
// names the last character read up to there).
struct Located {
  struct Entry;
  std::size_t begin = 0;          // just past the first character
  std::size_t end = 0;            // just past the last character
  std::vector<Entry> entries;     // objects: every key occurrence, in text order
  std::vector<Located> elements;  // arrays: one per element
};

struct Located::Entry {
  std::size_t key_end = 0;  // just past the key's closing quote
  std::size_t index = 0;    // the key's place in the parsed object
  // The value of this occurrence when a later occurrence of the key replaced it in the object.
  std::unique_ptr<Value> shadowed;
  Located value;
};

// A parsed text with the place of every value in it.
struct Document {
  Value value;
  Located located;
  std::vector<std::size_t> line_starts;  // offset of the first byte of each line

  JsonPosition position(std::size_t offset) const;
};

// One JSON value of the text and nothing but white space around it.
Result<Value, JsonError> parse(std::string_view text);
// As `parse`, keeping the places of values and keys for the record reader.
Result<Document, JsonError> parse_document(std::string_view text);

enum class Style : std::uint8_t {
  Indented,  // two spaces per level, ": " between key and value
  Compact,   // no white space at all
};

// Prints the value. A number that is not finite, or a text that is not UTF-8, cannot be written
// as JSON that reads back, and is refused.
Result<std::string, JsonError> print(const Value& value, Style style = Style::Indented);

// Lays `overlay` over `target`: for every key of the overlay, in its order, two objects are
// merged the same way one level down; any other value replaces the target's value in its place or
// is added at the end. Arrays are replaced whole.
void merge(Value& target, const Value& overlay);

// Stores `value` at the key path inside an object, or removes the key there when `value` is
// empty. Nothing changes when a key before the last is missing or does not hold an object. A new
// key goes at the end; a removed key's place is taken by the object's last key.
void set_path(Value& object, std::span<const std::string> path, std::optional<Value> value);

// ---------------------------------------------------------------------------------------------
// Record descriptions

enum class Write : std::uint8_t {
  Always,
  Never,          // read but never written
  UnlessDefault,  // written only when it differs from the member's value in `T{}`
};

enum class Case : std::uint8_t { Snake, Kebab };

template <class T, class M>
struct FieldOptions {
  M T::*pointer;
  std::string_view key{};     // the serialised name; empty: the member's name
  std::string_view alias{};   // an older name that is read as the same field, never written
  bool required = false;      // an absent key is refused ("missing field")
  bool defaulted = false;     // overrides the record's all_required()
  bool skipped = false;       // neither read nor written
  bool key_optional = false;  // a missing key is its default, yet the array form must hold it
  Write write = Write::Always;
  std::string_view refusal{};  // replaces the text of every refusal inside this field

  constexpr FieldOptions named(std::string_view name) const {
    FieldOptions copy = *this;
    copy.key = name;
    return copy;
  }
  constexpr FieldOptions aliased(std::string_view older) const {
    FieldOptions copy = *this;
    copy.alias = older;
    return copy;
  }
  constexpr FieldOptions require() const {
    FieldOptions copy = *this;
    copy.required = true;
    return copy;
  }
  constexpr FieldOptions with_default() const {
    FieldOptions copy = *this;
    copy.defaulted = true;
    return copy;
  }
  // For an optional value without a stated default: an object may leave the key out, an array
  // must give the element (as null or a value).
  constexpr FieldOptions key_may_be_missing() const {
    FieldOptions copy = *this;
    copy.required = true;
    copy.key_optional = true;
    return copy;
  }
  constexpr FieldOptions never_written() const {
    FieldOptions copy = *this;
    copy.write = Write::Never;
    return copy;
  }
  constexpr FieldOptions written_unless_default() const {
    FieldOptions copy = *this;
    copy.write = Write::UnlessDefault;
    return copy;
  }
  constexpr FieldOptions skip() const {
    FieldOptions copy = *this;
    copy.skipped = true;
    return copy;
  }
  constexpr FieldOptions refused_as(std::string_view text) const {
    FieldOptions copy = *this;
    copy.refusal = text;
    return copy;
  }
};

template <class T, class M>
constexpr FieldOptions<T, M> field(M T::*pointer) {
  return FieldOptions<T, M>{pointer};
}

template <class T, class... Fields>
struct RecordOptions {
  std::string_view name{};  // the name in "struct X"; empty: the type's own name
  bool fields_required = false;
  bool unknown_ignored = false;
  std::tuple<Fields...> fields{};

  constexpr RecordOptions named(std::string_view text) const {
    RecordOptions copy = *this;
    copy.name = text;
    return copy;
  }
  // Every field must be present unless it says with_default().
  constexpr RecordOptions all_required() const {
    RecordOptions copy = *this;
    copy.fields_required = true;
    return copy;
  }
  // Keys that name no field are passed over instead of refused.
  constexpr RecordOptions ignore_unknown_fields() const {
    RecordOptions copy = *this;
    copy.unknown_ignored = true;
    return copy;
  }
};

template <class T, class... Fields>
constexpr RecordOptions<T, Fields...> record(Fields... fields) {
  return RecordOptions<T, Fields...>{{}, false, false, std::tuple<Fields...>(fields...)};
}

// ---------------------------------------------------------------------------------------------
// Reading

// A value to read, with its place in the text when it came from a document.
struct Node {
  const Value* value = nullptr;
  const Located* at = nullptr;
};

// The context of one read: turns offsets into positions and builds the standard refusals.
class Reader {
 public:
  explicit Reader(const Document* document = nullptr) noexcept : document_(document) {}

  JsonError error(std::string text, std::optional<std::size_t> offset) const;
  // Where a problem with the node as a whole is reported: a container at its opening bracket, a
  // scalar at its last character.
  static std::optional<std::size_t> value_offset(Node node);
  static std::optional<std::size_t> end_offset(Node node);

  JsonError invalid_type(Node node, std::string_view expected) const;
  JsonError invalid_value(Node node, std::string_view unexpected, std::string_view expected) const;
  JsonError invalid_length(Node node, std::size_t length, std::string_view expected) const;
  JsonError unknown_field(std::string_view key, std::span<const std::string_view> expected,
                          std::optional<std::size_t> offset) const;
  JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                            std::optional<std::size_t> offset) const;
  JsonError duplicate_field(std::string_view key, std::optional<std::size_t> offset) const;
  JsonError missing_field(std::string_view key, Node record) const;

 private:
  const Document* document_;
};

// How a met value is named in a refusal: "null", "boolean `true`", "integer `5`", "floating
// point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// Calls f(key, node, key_offset) for every key of an object node in text order (repeated keys
// included, each with its own value when the node came from a document).
template <class F>
Status for_each_entry(Node node, F&& f) {
  const auto& object = node.value->get_ref<const Object&>();
  if (node.at != nullptr) {
    for (const auto& entry : node.at->entries) {
      const auto& slot = object.begin()[static_cast<std::ptrdiff_t>(entry.index)];
      const Value& value = entry.shadowed ? *entry.shadowed : slot.second;
      MARVEK_TRY_VOID(f(std::string_view(slot.first), Node{&value, &entry.value},
                        std::optional<std::size_t>(entry.key_end)));
    }
  } else {
    for (const auto& [key, value] : object) {
      MARVEK_TRY_VOID(
          f(std::string_view(key), Node{&value, nullptr}, std::optional<std::size_t>()));
    }
  }
  return {};
}

// Calls f(index, node) for every element of an array node.
template <class F>
Status for_each_element(Node node, F&& f) {
  const auto& array = node.value->get_ref<const Array&>();
  for (std::size_t i = 0; i < array.size(); ++i) {
    const Located* at = node.at != nullptr ? &node.at->elements[i] : nullptr;
    MARVEK_TRY_VOID(f(i, Node{&array[i], at}));
  }
  return {};
}

// The JSON shape of T: `static Status read(const Reader&, Node, T&)` and
// `static Value write(const T&)`. Specialise for types with a shape of their own.
template <class T, class Enable = void>
struct Codec;

template <class T>
Status read(const Reader& reader, Node node, T& out) {
  return Codec<T>::read(reader, node, out);
}

template <class T>
Value write(const T& value) {
  return Codec<T>::write(value);
}

template <class T>
Result<T, JsonError> from_value(const Value& value) {
  T out{};
  MARVEK_TRY_VOID(Codec<T>::read(Reader(), Node{&value, nullptr}, out));
  return out;
}

template <class T>
Result<T, JsonError> from_document(const Document& document) {
  T out{};
  MARVEK_TRY_VOID(Codec<T>::read(Reader(&document), Node{&document.value, &document.located}, out));
  return out;
}

template <class T>
Result<T, JsonError> from_text(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return fail(std::move(document).error());
  return from_document<T>(*document);
}

// Never fails. Floats are widened to double precision; one that is not finite stays so in the
// value, and `print` refuses it.
template <class T>
Value to_value(const T& value) {
  return Codec<T>::write(value);
}

template <class T>
Result<std::string, JsonError> to_text(const T& value, Style style = Style::Indented) {
  return print(Codec<T>::write(value), style);
}

// Appends a key that the caller knows is not in the object yet, without searching for it.
inline void append(Object& object, std::string key, Value value) {
  static_cast<Object::Container&>(object).emplace_back(std::move(key), std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Codecs of the standard types

namespace detail {

template <class T>
inline constexpr bool is_plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// The float nearest to the double; values beyond the float range become infinite (a plain cast
// would be undefined there).
float to_float(double value) noexcept;

std::string integer_text(std::int64_t value);
std::string integer_text(std::uint64_t value);

// The unqualified name of a type, for "struct X".
template <class T>
constexpr std::string_view type_name() {
#if defined(__clang__) || defined(__GNUC__)
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::size_t start = pretty.find("T = ") + 4;
  constexpr std::size_t stop = pretty.find_first_of(";]", start);
  constexpr std::string_view full = pretty.substr(start, stop - start);
  constexpr std::size_t colon = full.rfind("::");
  return colon == std::string_view::npos ? full : full.substr(colon + 2);
#else
  return "record";
#endif
}

std::string convert_case(std::string_view camel, Case style);

template <class E>
constexpr Case enum_case() {
  if constexpr (requires { json_enum_case(E{}); }) {
    return json_enum_case(E{});
  } else {
    return Case::Snake;
  }
}

// The JSON names of a described enumeration, in description order.
template <class E>
std::span<const std::string_view> enum_names() {
  using List = boost::describe::describe_enumerators<E>;
  constexpr std::size_t kCount = boost::mp11::mp_size<List>::value;
  if constexpr (requires { json_enum_names(E{}); }) {
    static constexpr auto kNames = json_enum_names(E{});
    static_assert(kNames.size() == kCount, "one JSON name per enumerator");
    return kNames;
  } else {
    static const auto storage = [] {
      std::array<std::string, kCount> names;
      std::size_t i = 0;
      boost::mp11::mp_for_each<List>(
          [&](auto D) { names[i++] = convert_case(D.name, enum_case<E>()); });
      return names;
    }();
    static const auto views = [] {
      std::array<std::string_view, kCount> names;
      for (std::size_t i = 0; i < kCount; ++i) names[i] = storage[i];
      return names;
    }();
    return views;
  }
}

template <class E>
std::size_t enum_index(E value) {
  using List = boost::describe::describe_enumerators<E>;
  std::size_t found = boost::mp11::mp_size<List>::value, i = 0;
  boost::mp11::mp_for_each<List>([&](auto D) {
    if (D.value == value && found == boost::mp11::mp_size<List>::value) found = i;
    ++i;
  });
  return found;
}

template <class E>
E enum_at(std::size_t index) {
  using List = boost::describe::describe_enumerators<E>;
  static constexpr auto kValues = [] {
    std::array<E, boost::mp11::mp_size<List>::value> values{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<List>([&](auto D) { values[i++] = D.value; });
    return values;
  }();
  return kValues[index];
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto names = enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return enum_at<E>(i);
  }
  return std::nullopt;
}

template <class E>
inline constexpr bool is_described_enum =
    std::is_enum_v<E>&& boost::describe::has_describe_enumerators<E>::value;

}  // namespace detail

template <>
struct Codec<bool> {
  static Status read(const Reader& r, Node n, bool& out) {
    if (!n.value->is_boolean()) return fail(r.invalid_type(n, "a boolean"));
    out = n.value->get<bool>();
    return {};
  }
  static Value write(bool v) { return Value(v); }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::is_plain_integer<T>>> {
  static Status read(const Reader& r, Node n, T& out) {
    constexpr std::string_view kName = detail::integer_name<T>();
    const Value& v = *n.value;
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(r.invalid_value(n, "integer `" + detail::integer_text(u) + "`", kName));
      }
      out = static_cast<T>(u);
      return {};
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      bool fits;
      if constexpr (std::is_signed_v<T>) {
        fits = i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
      } else {
        fits = i >= 0 && static_cast<std::uint64_t>(i) <=
                             static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      }
      if (!fits) {
        return fail(r.invalid_value(n, "integer `" + detail::integer_text(i) + "`", kName));
      }
      out = static_cast<T>(i);
      return {};
    }
    return fail(r.invalid_type(n, kName));
  }
  static Value write(T v) { return Value(v); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  static Status read(const Reader& r, Node n, T& out) {
    const Value& v = *n.value;
    if (v.is_number_unsigned()) {
      out = static_cast<T>(v.get<std::uint64_t>());
      return {};
    }
    if (v.is_number_integer()) {
      out = static_cast<T>(v.get<std::int64_t>());
      return {};
    }
    if (!v.is_number_float()) return fail(r.invalid_type(n, sizeof(T) == 4 ? "f32" : "f64"));
    const double d = v.get<double>();
    if constexpr (sizeof(T) == 4) {
      out = detail::to_float(d);
    } else {
      out = d;
    }
    return {};
  }
  static Value write(T v) { return Value(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static Status read(const Reader& r, Node n, std::string& out) {
    if (!n.value->is_string()) return fail(r.invalid_type(n, "a string"));
    out = n.value->get_ref<const std::string&>();
    return {};
  }
  static Value write(const std::string& v) { return Value(v); }
};

// Any JSON value, held as parsed.
template <>
struct Codec<Value> {
  static Status read(const Reader&, Node n, Value& out) {
    out = *n.value;
    return {};
  }
  static Value write(const Value& v) { return v; }
};

// null is absent; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  static Status read(const Reader& r, Node n, std::optional<T>& out) {
    if (n.value->is_null()) {
      out.reset();
      return {};
    }
    return Codec<T>::read(r, n, out.emplace());
  }
  static Value write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Value(nullptr); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Status read(const Reader& r, Node n, std::vector<T, A>& out) {
    if (!n.value->is_array()) return fail(r.invalid_type(n, "a sequence"));
    out.clear();
    out.reserve(n.value->size());
    return for_each_element(n, [&](std::size_t, Node element) {
      return Codec<T>::read(r, element, out.emplace_back());
    });
  }
  static Value write(const std::vector<T, A>& v) {
    Value out = Value::array();
    auto& array = out.get_ref<Array&>();
    array.reserve(v.size());
    for (const auto& item : v) array.push_back(Codec<T>::write(item));
    return out;
  }
};

// A set: a sequence whose repeated members collapse into one; written in ascending order.
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> {
  static Status read(const Reader& r, Node n, std::set<T, C, A>& out) {
    if (!n.value->is_array()) return fail(r.invalid_type(n, "a sequence"));
    out.clear();
    return for_each_element(n, [&](std::size_t, Node element) -> Status {
      T item{};
      MARVEK_TRY_VOID(Codec<T>::read(r, element, item));
      out.insert(std::move(item));
      return {};
    });
  }
  static Value write(const std::set<T, C, A>& v) {
    Value out = Value::array();
    auto& array = out.get_ref<Array&>();
    array.reserve(v.size());
    for (const auto& item : v) array.push_back(Codec<T>::write(item));
    return out;
  }
};

// The key of a map: a text, or a described enumeration by name.
template <class K, class Enable = void>
struct MapKey;

template <>
struct MapKey<std::string> {
  static Status read(const Reader&, std::string_view key, std::optional<std::size_t>,
                     std::string& out) {
    out.assign(key);
    return {};
  }
  static std::string write(const std::string& key) { return key; }
};

template <class E>
struct MapKey<E, std::enable_if_t<detail::is_described_enum<E>>> {
  static Status read(const Reader& r, std::string_view key, std::optional<std::size_t> offset,
                     E& out) {
    auto value = detail::enum_from_name<E>(key);
    if (!value) return fail(r.unknown_variant(key, detail::enum_names<E>(), offset));
    out = *value;
    return {};
  }
  static std::string write(E key) {
    const std::size_t index = detail::enum_index(key);
    const auto names = detail::enum_names<E>();
    return index < names.size() ? std::string(names[index]) : std::string();
  }
};

// A map: an object whose repeated keys keep the last value; written in the map's order.
template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
  static Status read(const Reader& r, Node n, std::map<K, V, C, A>& out) {
    if (!n.value->is_object()) return fail(r.invalid_type(n, "a map"));
    out.clear();
    return for_each_entry(n,
                          [&](std::string_view key_text, Node value,
                              std::optional<std::size_t> key_offset) -> Status {
                            K key{};
                            MARVEK_TRY_VOID(MapKey<K>::read(r, key_text, key_offset, key));
                            V item{};
                            MARVEK_TRY_VOID(Codec<V>::read(r, value, item));
                            out.insert_or_assign(std::move(key), std::move(item));
                            return {};
                          });
  }
  static Value write(const std::map<K, V, C, A>& m) {
    Value out = Value::object();
    auto& object = out.get_ref<Object&>();
    object.reserve(m.size());
    for (const auto& [k, v] : m) append(object, MapKey<K>::write(k), Codec<V>::write(v));
    return out;
  }
};

// A value set: its name as a string, or an object with that name as its single key and null as
// the value.
template <class E>
struct Codec<E, std::enable_if_t<detail::is_described_enum<E>>> {
  static Status read(const Reader& r, Node n, E& out) {
    const Value& v = *n.value;
    std::string_view name;
    std::optional<std::size_t> name_offset;
    std::optional<Node> content;
    if (v.is_string()) {
      name = v.get_ref<const std::string&>();
      name_offset = Reader::end_offset(n);
    } else if (v.is_object()) {
      if (v.size() != 1) return fail(r.invalid_value(n, "map", "map with a single key"));
      (void)for_each_entry(
          n,
          [&](std::string_view key, Node value, std::optional<std::size_t> key_offset) -> Status {
            name = key;
            name_offset = key_offset;
            content = value;
            return {};
          });
    } else {
      return fail(r.invalid_type(n, "string or map"));
    }
    auto found = detail::enum_from_name<E>(name);
    if (!found) return fail(r.unknown_variant(name, detail::enum_names<E>(), name_offset));
    if (content && !content->value->is_null()) return fail(r.invalid_type(*content, "unit"));
    out = *found;
    return {};
  }
  static Value write(E v) {
    const std::size_t index = detail::enum_index(v);
    const auto names = detail::enum_names<E>();
    // A value outside the description has no name; it cannot come from a reader.
    if (index >= names.size()) return Value(nullptr);
    return Value(std::string(names[index]));
  }
};

// ---------------------------------------------------------------------------------------------
// Described records

namespace detail {

struct FieldInfo {
  std::string_view key;
  std::string_view alias;
  bool read = true;
  bool required = false;
  bool key_optional = false;
  Write write = Write::Always;
  std::string_view refusal;
};

template <class T>
constexpr auto record_options() {
  if constexpr (requires { json_record_options(static_cast<const T*>(nullptr)); }) {
    return json_record_options(static_cast<const T*>(nullptr));
  } else {
    return RecordOptions<T>{};
  }
}

template <class T>
struct RecordInfo {
  using Members = boost::describe::describe_members<T, boost::describe::mod_any_access>;
  static constexpr std::size_t kCount = boost::mp11::mp_size<Members>::value;
  static constexpr auto kOptions = record_options<T>();

  struct Table {
    std::array<FieldInfo, kCount> fields{};
    std::size_t readable = 0;
    bool options_match = true;  // every field option names a member of T
  };

  static constexpr Table make() {
    Table table{};
    std::array<std::size_t, std::tuple_size_v<decltype(kOptions.fields)>> matches{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      FieldInfo info{};
      info.key = D.name;
      info.required = kOptions.fields_required;
      std::size_t o = 0;
      std::apply(
          [&](const auto&... option) {
            (
                [&] {
                  using P = std::remove_cvref_t<decltype(option.pointer)>;
                  using Q = std::remove_cvref_t<decltype(D.pointer)>;
                  if constexpr (std::is_same_v<P, Q>) {
                    if (option.pointer == D.pointer) {
                      ++matches[o];
                      if (!option.key.empty()) info.key = option.key;
                      info.alias = option.alias;
                      if (option.required) info.required = true;
                      if (option.defaulted) info.required = false;
                      if (option.key_optional) info.key_optional = true;
                      if (option.skipped) info.read = false;
                      info.write = option.skipped ? Write::Never : option.write;
                      info.refusal = option.refusal;
                    }
                  }
                  ++o;
                }(),
                ...);
          },
          kOptions.fields);
      if (info.read) ++table.readable;
      table.fields[i++] = info;
    });
    for (std::size_t m : matches) {
      if (m != 1) table.options_match = false;
    }
    return table;
  }

  static constexpr Table kTable = make();
  static_assert(kTable.options_match, "every json::field() must name one member of the record");

  static std::string_view name() {
    if constexpr (!kOptions.name.empty()) {
      return kOptions.name;
    } else {
      return type_name<T>();
    }
  }
  // The readable keys in declaration order, for "unknown field".
  static std::span<const std::string_view> keys() {
    static const auto storage = [] {
      std::vector<std::string_view> list;
      for (const auto& f : kTable.fields) {
        if (f.read) list.push_back(f.key);
      }
      return list;
    }();
    return storage;
  }
  static const T& defaults() {
    static const T kDefault{};
    return kDefault;
  }
};

std::string struct_text(std::string_view name);
std::string struct_with_elements_text(std::string_view name, std::size_t count);
JsonError replace_text(JsonError error, std::string_view text);

}  // namespace detail

template <class T>
struct Codec<
    T, std::enable_if_t<std::is_class_v<T> && boost::describe::has_describe_members<T>::value>> {
  using Info = detail::RecordInfo<T>;
  using Members = typename Info::Members;
  static constexpr std::size_t kCount = Info::kCount;
  static_assert(boost::mp11::mp_empty<
                    boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value,
                "JSON records have no bases");

  static Status read(const Reader& r, Node n, T& out) {
    out = T{};
    if (n.value->is_object()) return read_object(r, n, out);
    if (n.value->is_array()) return read_array(r, n, out);
    return fail(r.invalid_type(n, detail::struct_text(Info::name())));
  }

  static Value write(const T& v) {
    Value out = Value::object();
    auto& object = out.get_ref<Object&>();
    object.reserve(kCount);
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kCount>>([&](auto I) {
      constexpr detail::FieldInfo kField = Info::kTable.fields[I];
      using D = boost::mp11::mp_at_c<Members, I>;
      const auto& member = v.*D::pointer;
      if constexpr (kField.write == Write::Never) {
        return;
      } else {
        if constexpr (kField.write == Write::UnlessDefault) {
          if (member == Info::defaults().*D::pointer) return;
        }
        append(object, std::string(kField.key), json::write(member));
      }
    });
    return out;
  }

 private:
  // Reads the value into field `index` (a readable one), applying the field's refusal text.
  static Status read_field(const Reader& r, std::size_t index, Node n, T& out) {
    return boost::mp11::mp_with_index<kCount>(index, [&](auto I) -> Status {
      using D = boost::mp11::mp_at_c<Members, I>;
      Status status = json::read(r, n, out.*D::pointer);
      constexpr std::string_view kRefusal = Info::kTable.fields[I].refusal;
      if constexpr (!kRefusal.empty()) {
        if (!status) return fail(detail::replace_text(std::move(status).error(), kRefusal));
      }
      return status;
    });
  }

  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto& f = Info::kTable.fields[i];
      if (f.read && (f.key == key || (!f.alias.empty() && f.alias == key))) return i;
    }
    return kCount;
  }

  static Status read_object(const Reader& r, Node n, T& out) {
    std::bitset<kCount == 0 ? 1 : kCount> seen;
    MARVEK_TRY_VOID(for_each_entry(
        n, [&](std::string_view key, Node value, std::optional<std::size_t> offset) -> Status {
          const std::size_t index = find(key);
          if (index == kCount) {
            if constexpr (Info::kOptions.unknown_ignored) {
              return {};
            } else {
              return fail(r.unknown_field(key, Info::keys(), offset));
            }
          }
          // A field met under its name and its alias is met twice.
          if (seen[index]) return fail(r.duplicate_field(Info::kTable.fields[index].key, offset));
          seen[index] = true;
          return read_field(r, index, value, out);
        }));
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto& f = Info::kTable.fields[i];
      if (f.read && f.required && !f.key_optional && !seen[i]) {
        return fail(r.missing_field(f.key, n));
      }
    }
    return {};
  }

  // The fields in declaration order; missing trailing fields take their defaults. A short array
  // is refused at the place of the first required field it lacks, which is past its length when
  // defaulted fields came before.
  static Status read_array(const Reader& r, Node n, T& out) {
    const auto& array = n.value->get_ref<const Array&>();
    std::size_t element = 0, position = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto& f = Info::kTable.fields[i];
      if (!f.read) continue;
      const std::size_t place = position++;
      if (element == array.size()) {
        if (f.required) {
          return fail(r.invalid_length(
              n, place, detail::struct_with_elements_text(Info::name(), Info::kTable.readable)));
        }
        continue;
      }
      const Located* at = n.at != nullptr ? &n.at->elements[element] : nullptr;
      MARVEK_TRY_VOID(read_field(r, i, Node{&array[element], at}, out));
      ++element;
    }
    if (element < array.size()) {
      return fail(r.invalid_length(n, array.size(), "fewer elements in array"));
    }
    return {};
  }
};

}  // namespace marvek::json
