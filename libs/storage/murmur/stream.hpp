#pragma once

// The record stream of a Murmur import: one record per worker frame on standard output, request
// ids 1, 2, 3, ... in the order written, whoever wrote them. The order of the record kinds is the
// wire format: a kind's position in `MurmurRecord::kind` is its index on the wire.

#include <algorithm>
#include <boost/describe.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::storage::murmur {

inline constexpr std::size_t kRecordFrameLimit = ipc::framing::limits::kHistory;
// Encoded elements per list record; a batch of exactly this many bytes still fits.
inline constexpr std::size_t kBatchBytes = 4'194'304;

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

inline constexpr std::size_t kNotesIndex = 9;
inline constexpr std::size_t kFailedIndex = 11;

// Where every record of the run goes; the error is the frame error's text.
using Emit = std::function<Result<void, std::string>(const MurmurRecord&)>;

// The sink of one run: the request-id counter (0 before the first frame) and the output
// descriptor, which nothing else writes to while the run lasts. Each frame is written whole
// with no buffering of ours, so the peer sees every record at once.
class RecordSink {
 public:
  explicit RecordSink(int fd) : fd_(fd) {}
  Result<void, std::string> emit(const MurmurRecord& record);
  Emit callable() {
    return [this](const MurmurRecord& record) { return emit(record); };
  }
  std::uint64_t last_id() const noexcept { return counter_; }

 private:
  int fd_;
  std::uint64_t counter_ = 0;
};

// Sends a list record as consecutive records of its kind holding at most kBatchBytes of encoded
// elements each (an element larger than that alone in its own); an empty list sends nothing.
// Other kinds go out as they are. Stops at the first error.
Result<void, std::string> emit_batched(const Emit& emit, MurmurRecord record);

// The encoded size of an element, as ipc::framing::encoded_size gives it. A user's is summed
// field by field here: the generic walk over its members is a fair part of reading a users table.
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

// A list record cut into emit_batched's batches while its elements are gathered, so that a long
// list is never moved element by element a second time.
template <class List>
class ListBatches {
  static constexpr std::size_t kFirstBatchElements = 65'536;

 public:
  void push(typename List::value_type item) {
    // The size the codec would write, taken from the field values without encoding them.
    const std::size_t size = element_size(item);
    if (batches_.empty() || (!batches_.back().items.empty() && bytes_ + size > kBatchBytes)) {
      // A new batch most likely holds as many elements as the one before.
      const std::size_t expected = batches_.empty() ? 0 : batches_.back().items.size();
      batches_.emplace_back().items.reserve(expected);
      bytes_ = 0;
    }
    batches_.back().items.push_back(std::move(item));
    bytes_ += size;
  }
  // push() of an element that `fill` writes in place, which saves moving it into its batch.
  template <class Fill>
  void push_in_place(Fill&& fill) {
    if (batches_.empty()) batches_.emplace_back();
    auto& items = batches_.back().items;
    if (items.size() == items.capacity()) {
      // Growing the batch could be in vain if the element opens the next one.
      typename List::value_type item;
      fill(item);
      const std::size_t size = element_size(item);
      push(std::move(item));  // may open a batch, so `items` is not used after it
      // The first batch is sized from its first element instead of growing step by step, each
      // step touching fresh memory (pages never written cost nothing).
      if (auto& first = batches_.front().items; batches_.size() == 1 && first.size() == 1) {
        first.reserve(std::min<std::size_t>(kBatchBytes / std::max<std::size_t>(size, 1) + 1,
                                            kFirstBatchElements));
      }
      return;
    }
    const bool first = items.empty();
    fill(items.emplace_back());
    const std::size_t size = element_size(items.back());
    if (!first && bytes_ + size > kBatchBytes) {
      auto item = std::move(items.back());
      items.pop_back();
      const std::size_t expected = items.size();
      batches_.emplace_back().items.reserve(expected);
      batches_.back().items.push_back(std::move(item));
      bytes_ = 0;
    }
    bytes_ += size;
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
  std::size_t bytes_ = 0;
};

}  // namespace marvek::storage::murmur

namespace marvek::ipc::framing {

template <class Element, int Tag>
struct Codec<storage::murmur::ListRecord<Element, Tag>> {
  using R = storage::murmur::ListRecord<Element, Tag>;
  static std::size_t size(const R& r) { return encoded_size(r.items); }
  static Status encode(Encoder& e, const R& r) { return framing::encode(e, r.items); }
  static Status decode(Decoder& d, R& r) { return framing::decode(d, r.items); }
};

}  // namespace marvek::ipc::framing
