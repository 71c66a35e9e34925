/*
 * Turns a request variant into its frame type and its proto3 body. Every request struct has a
 * write_fields overload that lists its fields in ascending field number. encode_body runs that
 * overload twice through an Out, first to count and then to write, so an overload must emit the
 * same fields on both runs. The public functions pick by variant: the type through a table indexed
 * by alternative, the body and the id through std::visit.
 */
#include "session/proto/extension_requests.hpp"

#include <span>
#include <type_traits>

#include "session/proto/wire.hpp"

namespace marvek::session::proto {

namespace {

enum : std::uint8_t { kVarint = 0, kLength = 2 };

// Two passes over the same field list: the first counts, the second writes into a body of
// exactly that size.
class Out {
 public:
  // A null p makes a pass that only counts. Otherwise p must have room for the whole counted size,
  // since the writes check no bounds.
  explicit Out(std::uint8_t* p) : p_(p) {}
  std::size_t size() const noexcept { return size_; }

  // The field number sits above the three bits of the wire type: field 4 with a length gives (4 <<
  // 3) | 2 = 0x22.
  void tag(std::uint32_t field, std::uint8_t type) { raw_varint((field << 3) | type); }
  void raw_varint(std::uint64_t v) {
    size_ += wire::varint_size(v);
    if (p_) p_ = wire::write_varint(p_, v);
  }
  void raw(ByteView bytes) {
    size_ += bytes.size();
    if (p_ && !bytes.empty()) {
      std::copy(bytes.begin(), bytes.end(), p_);
      p_ += bytes.size();
    }
  }
  // Written even when 0.
  void varint_always(std::uint32_t field, std::uint64_t v) {
    tag(field, kVarint);
    raw_varint(v);
  }
  // Zero is left out, because a proto3 reader takes a missing scalar as 0. Fields whose presence
  // matters go through varint_always.
  void varint(std::uint32_t field, std::uint64_t v) {
    if (v != 0) varint_always(field, v);
  }
  // int32 values go out sign-extended to 64 bits, as protobuf writes them.
  void int32(std::uint32_t field, std::int32_t v) {
    // A negative value takes ten bytes: -1 becomes nine 0xFF and a 0x01. Widening without the
    // signed step would give five bytes.
    varint(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  void bytes_always(std::uint32_t field, ByteView b) {
    tag(field, kLength);
    raw_varint(b.size());
    raw(b);
  }
  void bytes(std::uint32_t field, ByteView b) {
    if (!b.empty()) bytes_always(field, b);
  }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t size_ = 0;
};

void write_fields(Out& o, const SendChat& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.conversation);
  o.bytes(3, r.key);
  o.int32(4, r.format);
  o.bytes(5, r.content);
  o.varint(6, r.reply_to);
}
void write_fields(Out& o, const EditMessage& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.conversation);
  o.varint(3, r.seq);
  o.int32(4, r.format);
  o.bytes(5, r.content);
}
void write_fields(Out& o, const DeleteMessage& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.conversation);
  o.varint(3, r.seq);
}
void write_fields(Out& o, const FetchHistory& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.conversation);
  if (r.anchor) {
    // The chosen anchor is written even when its value is 0 or false.
    switch (r.anchor->kind) {
      case HistoryAnchor::Kind::Latest:
        // This field is a flag, so a value other than 0 is reduced to 1.
        o.varint_always(3, r.anchor->value != 0 ? 1 : 0);
        break;
      case HistoryAnchor::Kind::Before:
        o.varint_always(4, r.anchor->value);
        break;
      case HistoryAnchor::Kind::After:
        o.varint_always(5, r.anchor->value);
        break;
      case HistoryAnchor::Kind::Around:
        o.varint_always(6, r.anchor->value);
        break;
    }
  }
  o.varint(7, r.limit);
}
void write_fields(Out& o, const Subscribe& r) {
  o.varint(1, r.request_id);
  // Each element gets its own tag. An empty one is still written, as a tag and a length of 0, so
  // the reader sees the same number of elements.
  for (const Bytes& c : r.conversations) o.bytes_always(2, c);
}
void write_fields(Out& o, const Unsubscribe& r) {
  for (const Bytes& c : r.conversations) o.bytes_always(1, c);
}
void write_fields(Out& o, const MarkRead& r) {
  o.bytes(1, r.conversation);
  o.varint(2, r.seq);
}
void write_fields(Out& o, const SetTyping& r) {
  o.bytes(1, r.conversation);
  o.varint(2, r.session);
}
void write_fields(Out& o, const OpenDirect& r) {
  o.varint(1, r.request_id);
  o.varint(2, r.peer);
}
void write_fields(Out& o, const ListDirects& r) { o.varint(1, r.request_id); }
void write_fields(Out& o, const SetRetention& r) {
  o.varint(1, r.request_id);
  o.varint(2, r.channel);
  // Presence decides here, not the value: a field3 that holds 0 is sent as 18 00.
  if (r.field3)
    o.varint_always(3, static_cast<std::uint64_t>(static_cast<std::int64_t>(*r.field3)));
  if (r.retention) {
    o.tag(4, kLength);
    const RetentionChoice& c = *r.retention;
    if (c.field >= 1 && c.field <= 4) {
      // Field 3 carries the number itself; fields 1, 2 and 4 are flags and become 0 or 1.
      const std::uint64_t value = c.field == 3 ? c.value : (c.value != 0 ? 1 : 0);
      // The nested length has to precede its content, so it is worked out by hand: one tag byte,
      // enough for fields 1 to 4, plus the value. Field 3 with 365 gives 1 + 2 = 3.
      o.raw_varint(1 + wire::varint_size(value));
      o.varint_always(c.field, value);
    } else {
      // A field outside 1 to 4 yields an empty nested message, 22 00, which differs from no
      // retention at all.
      o.raw_varint(0);
    }
  }
  if (r.confirm) o.varint_always(5, 1);
}
void write_fields(Out& o, const CreateShareLink& r) {
  o.varint(1, r.request_id);
  o.varint(2, r.channel);
  o.varint(3, r.expires_at);
  o.bytes(4, r.access_token);
}
void write_fields(Out& o, const ShareLinkRequest& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.data);
}
void write_fields(Out& o, const OpenShareLink& r) {
  o.varint(1, r.request_id);
  o.bytes(2, r.token);
}

template <class R>
Bytes encode_body(const R& request) {
  Out counter(nullptr);
  write_fields(counter, request);
  Bytes body(counter.size());
  // When nothing was counted, data() may be null; the second run then only counts again and there
  // is nothing to write.
  Out writer(body.data());
  write_fields(writer, request);
  return body;
}

}  // namespace

std::uint16_t extension_request_type(const ExtensionRequest& request) noexcept {
  using namespace extension_type;
  // The entries must stand in the order of the variant's alternatives. The assertion below
  // compares only the counts, so a swapped pair would compile and mislabel frames.
  static constexpr std::uint16_t kTypes[] = {
      kSendChat,     kEditMessage,     kDeleteMessage,    kFetchHistory, kSubscribe,
      kUnsubscribe,  kReadMarker,      kTyping,           kOpenDirect,   kListDirects,
      kSetRetention, kCreateShareLink, kShareLinkRequest, kOpenShareLink};
  static_assert(std::size(kTypes) == std::variant_size_v<ExtensionRequest>);
  return kTypes[request.index()];
}

EncodedRequest encode_extension_request(const ExtensionRequest& request) {
  return EncodedRequest{extension_request_type(request),
                        std::visit([](const auto& r) { return encode_body(r); }, request)};
}

std::uint64_t extension_request_id(const ExtensionRequest& request) noexcept {
  return std::visit(
      [](const auto& r) -> std::uint64_t {
        // The choice is made at compile time by whether the struct has the member, so a new
        // request needs no change here. A result of 0 can also be a real id that was left at 0.
        if constexpr (requires { r.request_id; }) {
          return r.request_id;
        } else {
          return 0;
        }
      },
      request);
}

Bytes encode_read_marker(ByteView conversation, std::uint64_t position) {
  MarkRead marker{Bytes(conversation.begin(), conversation.end()), position};
  return encode_body(marker);
}

}  // namespace marvek::session::proto
