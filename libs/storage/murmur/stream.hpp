#pragma once

// The record stream of a Murmur import: one record per worker frame on standard output, request
// ids 1, 2, 3, ... in the order written, whoever wrote them. The order of the record kinds is the
// wire format: a kind's position in `MurmurRecord::kind` is its index on the wire.

#include <algorithm>
#include <boost/describe.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/base64.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::storage::murmur {

inline constexpr std::size_t kRecordFrameLimit = ipc::framing::limits::kHistory;
// Encoded elements per list record; a batch of exactly this many bytes still fits.
inline constexpr std::size_t kBatchBytes = 4'194'304;
// The memory that the elements of one list record may take once decoded: a list record's frame
// holds no list but the record's own (its kind and count take nothing), so the whole allowance
// of the frame's decoder (ipc::framing::kMaxDecodedListBytes). A batch of short elements reaches
// it long before kBatchBytes: 12 MiB is 39,321 users or 786,432 links.
inline constexpr std::size_t kBatchCharge = ipc::framing::kMaxDecodedListBytes;

struct ConfigEntry {
  std::string key;
  std::string value;
  friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(ConfigEntry, (), (key, value))

struct MurmurChannel {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;  // absent only for channel 0
  std::string name;
  bool inherit_acl = true;
  std::optional<std::string> property_0;
  std::optional<std::string> property_1;
  std::optional<std::string> property_2;
  friend bool operator==(const MurmurChannel&, const MurmurChannel&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurChannel, (),
                      (id, parent, name, inherit_acl, property_0, property_1, property_2))

struct MurmurAcl {
  std::int64_t channel_id = 0;
  std::int64_t priority = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> group;  // with its prefix and suffix characters applied
  bool apply_here = false;
  bool apply_sub = false;
  std::int64_t grant = 0;
  std::int64_t revoke = 0;
  friend bool operator==(const MurmurAcl&, const MurmurAcl&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurAcl, (),
                      (channel_id, priority, user_id, group, apply_here, apply_sub, grant, revoke))

struct MurmurGroup {
  std::int64_t channel_id = 0;
  std::string name;
  bool inherit = true;
  bool inheritable = true;
  std::vector<std::int64_t> add;
  std::vector<std::int64_t> remove;
  friend bool operator==(const MurmurGroup&, const MurmurGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurGroup, (), (channel_id, name, inherit, inheritable, add, remove))

struct MurmurLink {
  std::int64_t a = 0;
  std::int64_t b = 0;
  friend bool operator==(const MurmurLink&, const MurmurLink&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurLink, (), (a, b))

struct MurmurBan {
  std::optional<std::string> address;
  std::optional<std::int64_t> mask;
  std::optional<std::string> name;
  std::optional<std::string> hash;
  std::optional<std::string> reason;
  std::optional<std::string> start;
  std::optional<std::int64_t> duration;
  friend bool operator==(const MurmurBan&, const MurmurBan&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurBan, (), (address, mask, name, hash, reason, start, duration))

struct MurmurListener {
  std::int64_t user_id = 0;
  std::int64_t channel_id = 0;
  std::optional<double> volume;
  bool enabled = true;
  friend bool operator==(const MurmurListener&, const MurmurListener&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurListener, (), (user_id, channel_id, volume, enabled))

struct MurmurUser {
  std::int64_t user_id = 0;
  std::string name;
  std::optional<std::string> password_hash;
  std::optional<std::string> salt;
  std::optional<std::int64_t> kdf_iterations;
  std::optional<std::int64_t> last_channel;
  std::optional<std::string> last_active;
  std::optional<std::string> user_property_3;
  std::optional<std::string> user_property_2;
  std::optional<std::string> texture;  // standard Base64 with padding
  bool has_user_property_1 = false;
  friend bool operator==(const MurmurUser&, const MurmurUser&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurUser, (),
                      (user_id, name, password_hash, salt, kdf_iterations, last_channel,
                       last_active, user_property_3, user_property_2, texture, has_user_property_1))

// The schema generation recognised, the meta table's version and every virtual server id.
struct Source {
  std::string schema;
  std::int64_t schema_version = 0;
  std::vector<std::int64_t> server_ids;
  friend bool operator==(const Source&, const Source&) = default;
};
BOOST_DESCRIBE_STRUCT(Source, (), (schema, schema_version, server_ids))

// The list records: one table's elements, or a batch of them.
template <class Element, int Tag>
struct ListRecord {
  using value_type = Element;
  std::vector<Element> items;
  friend bool operator==(const ListRecord&, const ListRecord&) = default;
};

using Config = ListRecord<ConfigEntry, 1>;
using Channels = ListRecord<MurmurChannel, 2>;
using Acls = ListRecord<MurmurAcl, 3>;
using Groups = ListRecord<MurmurGroup, 4>;
using Links = ListRecord<MurmurLink, 5>;
using Bans = ListRecord<MurmurBan, 6>;
using Listeners = ListRecord<MurmurListener, 7>;
using Users = ListRecord<MurmurUser, 8>;
// Diagnostic lines, one line each.
using Notes = ListRecord<std::string, 9>;

// The import finished.
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

// Why the import stopped.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (text))

struct MurmurRecord {
  std::variant<Source, Config, Channels, Acls, Groups, Links, Bans, Listeners, Users, Notes, Done,
               Failed>
      kind;
  friend bool operator==(const MurmurRecord&, const MurmurRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(MurmurRecord, (), (kind))

inline constexpr std::size_t kUsersIndex = 8;
inline constexpr std::size_t kNotesIndex = 9;
inline constexpr std::size_t kFailedIndex = 11;
static_assert(
    std::is_same_v<std::variant_alternative_t<kUsersIndex, decltype(MurmurRecord::kind)>, Users>);

// A list record already in its wire form (kind index, element count, elements) with room in
// front of it for the frame header, so that a sink writes the frame from where the elements were
// encoded. The users reader encodes each user into its batch as it reads it: a table held this
// way keeps no heap strings per user until it is sent.
class EncodedRecord {
 public:
  // The 4-byte length, the version, the request id, the kind and the count at their longest.
  static constexpr std::size_t kHeaderRoom = ipc::framing::kPrefixSize + 1 + 10 + 1 + 10;

  // An empty record of the kind with room for `capacity` bytes of elements.
  EncodedRecord(std::size_t kind, std::size_t capacity);

  std::size_t kind() const noexcept { return kind_; }
  std::size_t count() const noexcept { return count_; }
  std::size_t elements_size() const noexcept { return size_ - kHeaderRoom; }

  // Counts one more element and gives the `size` bytes at the end that it is to be written to.
  std::uint8_t* add_element(std::size_t size);
  // Gives back the room no element took, once the record is complete.
  void shrink_to_fit();

  // The record's encoding: kind index, count, elements, as ipc::framing::to_bytes would give it.
  ByteView record_bytes();
  // The whole frame with this request id, as ipc::framing::encode_frame would build it, or its
  // error ("worker frame exceeds its size limit" past `limit`).
  Result<ByteView, ipc::framing::WorkerFrameError> frame(std::uint64_t request_id,
                                                         std::size_t limit);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  void resize_storage(std::size_t capacity);

  std::size_t kind_;
  std::size_t count_ = 0;
  std::size_t size_ = kHeaderRoom;
  std::size_t capacity_;
  // malloc'd, so that realloc can give a complete batch's unused room back in place.
  std::unique_ptr<std::uint8_t, Free> bytes_;
};

class Emit;
template <class F>
concept RecordCallable = !std::is_same_v<std::remove_cvref_t<F>, Emit> &&
                         std::is_invocable_r_v<Result<void, std::string>, F&, const MurmurRecord&>;

// Where every record of the run goes; the error is the frame error's text. A record in its wire
// form goes to the sink as it is when the sink takes one, and is otherwise decoded and handed
// over as a record, so an emit made of a record callable alone sees every record.
class Emit {
 public:
  using Records = std::function<Result<void, std::string>(const MurmurRecord&)>;
  using Encoded = std::function<Result<void, std::string>(EncodedRecord&)>;

  Emit() = default;
  // Any callable taking records is an emit of records alone.
  template <RecordCallable F>
  Emit(F records) : records_(std::move(records)) {}
  Emit(Records records, Encoded encoded)
      : records_(std::move(records)), encoded_(std::move(encoded)) {}

  Result<void, std::string> operator()(const MurmurRecord& record) const {
    return records_(record);
  }
  Result<void, std::string> operator()(EncodedRecord& record) const;

 private:
  Records records_;
  Encoded encoded_;
};

// The sink of one run: the request-id counter (0 before the first frame) and the output
// descriptor, which nothing else writes to while the run lasts. Each frame is written whole
// with no buffering of ours, so the peer sees every record at once.
class RecordSink {
 public:
  explicit RecordSink(int fd) : fd_(fd) {}
  Result<void, std::string> emit(const MurmurRecord& record);
  // The same frame for a record already in its wire form, written from its own buffer.
  Result<void, std::string> emit(EncodedRecord& record);
  Emit callable() {
    return Emit([this](const MurmurRecord& record) { return emit(record); },
                [this](EncodedRecord& record) { return emit(record); });
  }
  std::uint64_t last_id() const noexcept { return counter_; }

 private:
  int fd_;
  std::uint64_t counter_ = 0;
};

// Sends a list record as consecutive records of its kind holding at most kBatchBytes of encoded
// elements each (an element larger than that alone in its own) and elements that take at most
// kBatchCharge decoded; an empty list sends nothing. Other kinds go out as they are. Stops at the
// first error.
Result<void, std::string> emit_batched(const Emit& emit, MurmurRecord record);

// What an element takes from its frame's allowance when it is decoded: its place in the list and
// its own lists (a group's members).
template <class T>
std::size_t element_charge(const T& item) {
  return sizeof(T) + ipc::framing::decoded_charge(item);
}

// The fill of the batch being built, and the one rule by which both batch writers cut: a batch
// that holds an element ends before the next one that would take it past kBatchBytes encoded or
// past kBatchCharge decoded. An element past either on its own still goes, alone; none passes
// kBatchCharge, since a group, the only element with lists, holds at most one table's rows.
struct BatchFill {
  std::size_t bytes = 0;
  std::size_t charge = 0;
  bool ends_before(std::size_t size, std::size_t element_charge) const {
    return bytes + size > kBatchBytes || charge + element_charge > kBatchCharge;
  }
  void add(std::size_t size, std::size_t element_charge) {
    bytes += size;
    charge += element_charge;
  }
};

// The encoded size of an element, as ipc::framing::encoded_size gives it. A user's is summed
// field by field, as a MurmurUserView's is.
template <class T>
std::size_t element_size(const T& item) {
  return ipc::framing::encoded_size(item);
}
inline std::size_t element_size(const MurmurUser& u) {
  using ipc::framing::varint_size;
  const auto integer = [](std::int64_t n) {
    return varint_size((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
  };
  const auto text = [](const std::string& t) { return varint_size(t.size()) + t.size(); };
  const auto optional_text = [&](const std::optional<std::string>& t) {
    return t ? 1 + text(*t) : 1;
  };
  const auto optional_integer = [&](const std::optional<std::int64_t>& n) {
    return n ? 1 + integer(*n) : 1;
  };
  return integer(u.user_id) + text(u.name) + optional_text(u.password_hash) +
         optional_text(u.salt) + optional_integer(u.kdf_iterations) +
         optional_integer(u.last_channel) + optional_text(u.last_active) +
         optional_text(u.user_property_3) + optional_text(u.user_property_2) +
         optional_text(u.texture) + 1;
}

// A user as the users reader has it in hand: its texts are views, and the texture is the stored
// bytes, which are written as their Base64 text. Its encoding is that of the MurmurUser it
// stands for, byte for byte.
struct MurmurUserView {
  std::int64_t user_id = 0;
  std::string_view name;
  std::optional<std::string_view> password_hash;
  std::optional<std::string_view> salt;
  std::optional<std::int64_t> kdf_iterations;
  std::optional<std::int64_t> last_channel;
  std::optional<std::string_view> last_active;
  std::optional<std::string_view> user_property_3;
  std::optional<std::string_view> user_property_2;
  std::optional<std::string_view> texture_bytes;
  bool has_user_property_1 = false;
};

std::size_t element_size(const MurmurUserView& u);
// Writes the user's element_size(u) bytes at `out`. Its texts must be valid UTF-8.
void encode_user(const MurmurUserView& u, std::uint8_t* out);

// The elements of one list kind encoded into batches as they are read, cut where emit_batched
// would cut the whole list; the batches are only held until emit().
class EncodedBatches {
 public:
  explicit EncodedBatches(std::size_t kind) : kind_(kind) {}
  // The `size` bytes that the next element, which takes `charge` decoded (element_charge), is to
  // be written to, in the batch it belongs to.
  std::uint8_t* add_element(std::size_t size, std::size_t charge) {
    if (batches_.empty() || (batches_.back().count() != 0 && fill_.ends_before(size, charge))) {
      // Every batch but one holding a single larger element fits in kBatchBytes; pages of it
      // never written cost nothing, and a full one gives the rest of its room back, so a table
      // of large users takes no more address space than its bytes.
      if (!batches_.empty()) batches_.back().shrink_to_fit();
      batches_.emplace_back(kind_, std::max(size, kBatchBytes));
      fill_ = {};
    }
    fill_.add(size, charge);
    return batches_.back().add_element(size);
  }
  // A user has no lists of its own: it takes its place in the list alone.
  void add(const MurmurUserView& user) {
    encode_user(user, add_element(element_size(user), sizeof(MurmurUser)));
  }
  // Each batch in order, stopping at the first error; nothing for an empty list.
  Result<void, std::string> emit(const Emit& emit) &&;

 private:
  std::size_t kind_;
  std::vector<EncodedRecord> batches_;
  BatchFill fill_;
};

// A list record cut into emit_batched's batches while its elements are gathered, so that a long
// list is never moved element by element a second time.
template <class List>
class ListBatches {
 public:
  void push(typename List::value_type item) {
    // The size the codec would write, taken from the field values without encoding them.
    const std::size_t size = element_size(item);
    const std::size_t charge = element_charge(item);
    if (batches_.empty() || (!batches_.back().items.empty() && fill_.ends_before(size, charge))) {
      // A new batch most likely holds as many elements as the one before.
      const std::size_t expected = batches_.empty() ? 0 : batches_.back().items.size();
      batches_.emplace_back().items.reserve(expected);
      fill_ = {};
    }
    batches_.back().items.push_back(std::move(item));
    fill_.add(size, charge);
  }
  // Each batch in order, stopping at the first error; nothing for an empty list.
  Result<void, std::string> emit(const Emit& emit) && {
    for (auto& batch : batches_) {
      if (auto sent = emit(MurmurRecord{std::move(batch)}); !sent) return sent;
    }
    return {};
  }

 private:
  std::vector<List> batches_;
  BatchFill fill_;
};

}  // namespace marvek::storage::murmur

namespace marvek::ipc::framing {

template <class Element, int Tag>
struct Codec<marvek::storage::murmur::ListRecord<Element, Tag>> {
  using R = marvek::storage::murmur::ListRecord<Element, Tag>;
  static std::size_t size(const R& r) { return encoded_size(r.items); }
  static std::size_t charge(const R& r) { return decoded_charge(r.items); }
  static Status encode(Encoder& e, const R& r) { return framing::encode(e, r.items); }
  static Status decode(Decoder& d, R& r) { return framing::decode(d, r.items); }
};

}  // namespace marvek::ipc::framing
