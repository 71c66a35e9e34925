/*
 * Converts a contact's Schema to and from JSON. Writing gives an object with the tag "state" first
 * and then the fields of that state; reading also takes an array with the tag first and the fields
 * by position. A tag's index in kTags ties the parts together: it selects the field names, the
 * state that is built and, when writing, the tag. Values are gathered in Fields first, so `out` is
 * assigned only after the whole input has been accepted.
 */
#include "crypto-worker/state/contact.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>

namespace marvek::crypto_worker::state {
namespace {

// The order must match the alternatives of the Schema's variant and the case numbers in
// field_names and build. "verified", for example, is 3 in all of them.
constexpr std::array<std::string_view, 7> kTags = {
    "unknown",     "no_identity", "unverified",   "verified",
    "key_changed", "unavailable", "misbehaviour",
};

}  // namespace

std::span<const std::string_view> schema_tags() { return kTags; }

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

using crypto_worker::state::Schema;

namespace {

constexpr std::string_view kTagKey = "state";
constexpr std::string_view kElsewhere = "elsewhere";
constexpr std::string_view kBlocking = "blocking";
constexpr std::string_view kReason = "reason";
constexpr std::string_view kVerified = "verified";

// The field names of each state, by index.
std::span<const std::string_view> field_names(std::size_t index) {
  // Static, because the returned span points into these arrays after the call has ended.
  static constexpr std::array<std::string_view, 1> kVerifiedFields = {kElsewhere};
  static constexpr std::array<std::string_view, 1> kKeyChangedFields = {kBlocking};
  // The order is also the array form's order: `reason` is element 1 and `verified` element 2.
  static constexpr std::array<std::string_view, 2> kUnavailableFields = {kReason, kVerified};
  static constexpr std::array<std::string_view, 1> kMisbehaviourFields = {kReason};
  switch (index) {
    case 3:
      return kVerifiedFields;
    case 4:
      return kKeyChangedFields;
    case 5:
      return kUnavailableFields;
    case 6:
      return kMisbehaviourFields;
    // The states 0 to 2 have no fields.
    default:
      return {};
  }
}

// The fields of any state, gathered before the state is built.
struct Fields {
  std::optional<std::string> elsewhere;
  bool blocking = false;
  std::string reason;
  bool verified = false;

  // The name must come from field_names: whatever is none of the first three is read as
  // `verified`.
  Status read(const Reader& r, std::string_view name, Node n) {
    if (name == kElsewhere) return json::read(r, n, elsewhere);
    if (name == kBlocking) return json::read(r, n, blocking);
    if (name == kReason) return json::read(r, n, reason);
    return json::read(r, n, verified);
  }

  // Moves the strings out, so it is called once, on a Fields no longer needed. The index must come
  // from read_tag, as everything from 6 up builds Misbehaviour.
  Schema::Value build(std::size_t index) && {
    switch (index) {
      case 0:
        return Schema::Unknown{};
      case 1:
        return Schema::NoIdentity{};
      case 2:
        return Schema::Unverified{};
      case 3:
        return Schema::Verified{std::move(elsewhere)};
      case 4:
        return Schema::KeyChanged{blocking};
      case 5:
        return Schema::Unavailable{std::move(reason), verified};
      default:
        return Schema::Misbehaviour{std::move(reason)};
    }
  }
};

Result<std::size_t, JsonError> read_tag(const Reader& r, Node n) {
  if (!n.value->is_string()) return fail(r.invalid_type(n, "variant identifier"));
  const auto& tag = n.value->get_ref<const std::string&>();
  const auto tags = crypto_worker::state::schema_tags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return i;
  }
  // A tag outside the list is an error; it is not read as the state "unknown".
  return fail(r.unknown_variant(tag, tags, Reader::end_offset(n)));
}

Status read_object(const Reader& r, Node n, Schema& out) {
  std::optional<std::size_t> index;
  // A pass of its own, since the tag may stand behind the fields, as in {"reason": "x", "state":
  // "misbehaviour"}, and the allowed names are not known before it is found. Repeated tags are
  // refused here, so the second pass can skip the key.
  MARVEK_TRY_VOID(for_each_entry(
      n, [&](std::string_view key, Node value, std::optional<std::size_t> offset) -> Status {
        if (key != kTagKey) return {};
        if (index) return fail(r.duplicate_field(kTagKey, offset));
        auto tag = read_tag(r, value);
        if (!tag) return fail(std::move(tag).error());
        index = *tag;
        return {};
      }));
  if (!index) return fail(r.missing_field(kTagKey, n));
  const auto names = field_names(*index);
  Fields fields;
  // For a state without fields the other keys are not looked at, so {"state": "unknown", "x": 1}
  // is accepted. A state with fields refuses names it does not have.
  if (!names.empty()) {
    // One bit for each name, sized for the longest list, the two fields of "unavailable". A state
    // with three fields needs a wider set.
    std::bitset<2> seen;
    MARVEK_TRY_VOID(for_each_entry(
        n, [&](std::string_view key, Node value, std::optional<std::size_t> offset) -> Status {
          if (key == kTagKey) return {};
          std::size_t i = 0;
          while (i < names.size() && names[i] != key) ++i;
          if (i == names.size()) return fail(r.unknown_field(key, names, offset));
          if (seen[i]) return fail(r.duplicate_field(names[i], offset));
          seen[i] = true;
          return fields.read(r, names[i], value);
        }));
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Only `elsewhere` may be left out; it then stays an empty optional.
      if (!seen[i] && names[i] != kElsewhere) return fail(r.missing_field(names[i], n));
    }
  }
  out.value = std::move(fields).build(*index);
  return {};
}

Status read_array(const Reader& r, Node n, Schema& out) {
  const std::size_t size = n.value->size();
  // Without this check the loop below would not run, and index 0 would build Unknown from an array
  // without a tag.
  if (size == 0) return fail(r.invalid_length(n, 0, "internally tagged enum Schema"));
  std::size_t index = 0;
  std::span<const std::string_view> names;
  Fields fields;
  MARVEK_TRY_VOID(for_each_element(n, [&](std::size_t i, Node element) -> Status {
    // The first element sets the index and the names on which the later elements depend.
    if (i == 0) {
      auto tag = read_tag(r, element);
      if (!tag) return fail(std::move(tag).error());
      index = *tag;
      names = field_names(index);
      // Checked before any field is read, which keeps `names[i - 1]` in range. The array form has
      // no optional fields: ["verified"] has size 1 where 2 is wanted, so it is refused although
      // the object form may omit `elsewhere`.
      if (size != names.size() + 1) {
        const std::size_t want = names.size() + 1;
        return fail(r.invalid_length(
            n, size,
            fmt::format("the state `{}` with {} element{}",
                        crypto_worker::state::schema_tags()[index], want, want == 1 ? "" : "s")));
      }
      return {};
    }
    return fields.read(r, names[i - 1], element);
  }));
  out.value = std::move(fields).build(index);
  return {};
}

}  // namespace

Status Codec<Schema>::read(const Reader& r, Node n, Schema& out) {
  if (n.value->is_object()) return read_object(r, n, out);
  if (n.value->is_array()) return read_array(r, n, out);
  return fail(r.invalid_type(n, "internally tagged enum Schema"));
}

Value Codec<Schema>::write(const Schema& v) {
  Value out = Value::object();
  auto& object = out.get_ref<Object&>();
  append(object, std::string(kTagKey),
         Value(std::string(crypto_worker::state::schema_tags()[v.index()])));
  // Field names and order follow field_names, so that what is written can be read back. States
  // without fields match no branch and leave just the tag.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Schema::Verified>) {
          append(object, std::string(kElsewhere), json::write(s.elsewhere));
        } else if constexpr (std::is_same_v<S, Schema::KeyChanged>) {
          append(object, std::string(kBlocking), Value(s.blocking));
        } else if constexpr (std::is_same_v<S, Schema::Unavailable>) {
          append(object, std::string(kReason), Value(s.reason));
          append(object, std::string(kVerified), Value(s.verified));
        } else if constexpr (std::is_same_v<S, Schema::Misbehaviour>) {
          append(object, std::string(kReason), Value(s.reason));
        }
      },
      v.value);
  return out;
}

}  // namespace marvek::json
