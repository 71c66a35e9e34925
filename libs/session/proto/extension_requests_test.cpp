/*
 * Checks the request encoder against bodies spelled out byte by byte. The main test walks a table
 * of requests and compares type, body and id, then confirms that the table touched every
 * alternative of the variant. The second test covers the separate read-marker function. The small
 * helpers build the expected bytes from literals, runs of one value and joined pieces.
 */
#include "session/proto/extension_requests.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace marvek::session::proto {
namespace {

// Takes ints so that hex numbers and characters can share one list; each is narrowed to a byte, so
// values should stay within 0 to 255.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }
// Joins the parts in the order given, which lets a row put a field's tag and length in front of a
// filled block.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The rows fill this by position, so the member order matters. The type is given as a plain
// number, not through the named constant, so a changed constant makes the row fail.
struct Golden {
  std::string name;
  ExtensionRequest request;
  std::uint16_t type;
  Bytes body;
  std::uint64_t id;
};

TEST(ExtensionRequestEncoding, GoldenBytesOfEveryRequest) {
  // Sixteen bytes make the length prefix 0x10. The conversation and the key use different fill
  // values, so mixing up the two fields would show.
  const Bytes conv = filled(16, 0xC1);
  const Bytes key = filled(16, 0x4B);
  // In the first row, id 0x81 needs two varint bytes, 81 01, and reply_to 300 becomes AC 02. Rows
  // with default values show which fields vanish at 0 and which stay: an anchor Before 0 is still
  // sent as 20 00, while a limit of 0 is not.
  const std::vector<Golden> cases = {
      {"SendChat", SendChat{0x81, conv, key, 1, Bytes{'h', 'i'}, 300}, 0x4E01,
       cat({b({0x08, 0x81, 0x01, 0x12, 0x10}), conv, b({0x1A, 0x10}), key,
            b({0x20, 0x01, 0x2A, 0x02, 'h', 'i', 0x30, 0xAC, 0x02})}),
       0x81},
      {"SendChat negative format", SendChat{1, {}, {}, -1, {}, 0}, 0x4E01,
       b({0x08, 0x01, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1},
      {"EditMessage", EditMessage{2, conv, 7, 2, Bytes{'x'}}, 0x4E0A,
       cat({b({0x08, 0x02, 0x12, 0x10}), conv, b({0x18, 0x07, 0x20, 0x02, 0x2A, 0x01, 'x'})}), 2},
      {"DeleteMessage", DeleteMessage{3, conv, 9}, 0x4E0B,
       cat({b({0x08, 0x03, 0x12, 0x10}), conv, b({0x18, 0x09})}), 3},
      {"FetchHistory no anchor", FetchHistory{4, conv, std::nullopt, 0}, 0x4E04,
       cat({b({0x08, 0x04, 0x12, 0x10}), conv}), 4},
      {"FetchHistory before 0",
       FetchHistory{4, conv, HistoryAnchor{HistoryAnchor::Kind::Before, 0}, 0}, 0x4E04,
       cat({b({0x08, 0x04, 0x12, 0x10}), conv, b({0x20, 0x00})}), 4},
      {"FetchHistory latest",
       FetchHistory{5, {}, HistoryAnchor{HistoryAnchor::Kind::Latest, 1}, 50}, 0x4E04,
       b({0x08, 0x05, 0x18, 0x01, 0x38, 0x32}), 5},
      {"FetchHistory after", FetchHistory{0, {}, HistoryAnchor{HistoryAnchor::Kind::After, 3}, 0},
       0x4E04, b({0x28, 0x03}), 0},
      {"FetchHistory around", FetchHistory{0, {}, HistoryAnchor{HistoryAnchor::Kind::Around, 0}, 0},
       0x4E04, b({0x30, 0x00}), 0},
      {"Subscribe keeps list order", Subscribe{6, {filled(16, 1), filled(16, 2)}}, 0x4E06,
       cat({b({0x08, 0x06, 0x12, 0x10}), filled(16, 1), b({0x12, 0x10}), filled(16, 2)}), 6},
      {"Unsubscribe", Unsubscribe{{filled(16, 3)}}, 0x4E08, cat({b({0x0A, 0x10}), filled(16, 3)}),
       0},
      {"MarkRead empty", MarkRead{{}, 0}, 0x4E0C, {}, 0},
      {"MarkRead", MarkRead{conv, 0x80}, 0x4E0C,
       cat({b({0x0A, 0x10}), conv, b({0x10, 0x80, 0x01})}), 0},
      {"SetTyping", SetTyping{conv, 12}, 0x4E0D, cat({b({0x0A, 0x10}), conv, b({0x10, 0x0C})}), 0},
      {"OpenDirect", OpenDirect{8, 42}, 0x4E0E, b({0x08, 0x08, 0x10, 0x2A}), 8},
      {"ListDirects id 0", ListDirects{0}, 0x4E10, {}, 0},
      {"ListDirects own id", ListDirects{0x8000000000000001ULL}, 0x4E10,
       b({0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       0x8000000000000001ULL},
      {"SetRetention choice 3", SetRetention{9, 4, std::nullopt, RetentionChoice{3, 30}, false},
       0x4E12, b({0x08, 0x09, 0x10, 0x04, 0x22, 0x02, 0x18, 0x1E}), 9},
      {"SetRetention empty choice", SetRetention{0, 0, std::nullopt, RetentionChoice{0, 0}, false},
       0x4E12, b({0x22, 0x00}), 0},
      {"SetRetention false bool, field 3 zero, confirm",
       SetRetention{1, 0, 0, RetentionChoice{2, 0}, true}, 0x4E12,
       b({0x08, 0x01, 0x18, 0x00, 0x22, 0x02, 0x10, 0x00, 0x28, 0x01}), 1},
      {"SetRetention choice 4 true, long u32",
       SetRetention{0, 0, std::nullopt, RetentionChoice{4, 1}, false}, 0x4E12,
       b({0x22, 0x02, 0x20, 0x01}), 0},
      {"SetRetention choice 3 two-byte value",
       SetRetention{0, 0, std::nullopt, RetentionChoice{3, 365}, false}, 0x4E12,
       b({0x22, 0x03, 0x18, 0xED, 0x02}), 0},
      {"SetRetention without retention", SetRetention{0, 5, std::nullopt, std::nullopt, false},
       0x4E12, b({0x10, 0x05}), 0},
      {"CreateShareLink", CreateShareLink{10, 3, 1000, Bytes{'t'}}, 0x4E90,
       b({0x08, 0x0A, 0x10, 0x03, 0x18, 0xE8, 0x07, 0x22, 0x01, 't'}), 10},
      {"ShareLinkRequest", ShareLinkRequest{11, Bytes{1, 2}}, 0x4E92,
       b({0x08, 0x0B, 0x12, 0x02, 0x01, 0x02}), 11},
      {"OpenShareLink", OpenShareLink{12, filled(16, 0x7E)}, 0x4E93,
       cat({b({0x08, 0x0C, 0x12, 0x10}), filled(16, 0x7E)}), 12},
  };
  // Collects the alternatives met, so that several rows for one request count once.
  std::set<std::size_t> variants;
  for (const Golden& c : cases) {
    // Names the row in a failure message, as the checks below are shared by all rows.
    SCOPED_TRACE(c.name);
    const EncodedRequest encoded = encode_extension_request(c.request);
    EXPECT_EQ(encoded.type, c.type);
    EXPECT_EQ(encoded.body, c.body);
    // Shows that the body was allocated once at its final size; a buffer grown byte by byte would
    // usually keep spare capacity.
    EXPECT_EQ(encoded.body.capacity(), encoded.body.size());
    EXPECT_EQ(extension_request_id(c.request), c.id);
    variants.insert(c.request.index());
  }
  // A new alternative in the variant fails here until it has a row.
  EXPECT_EQ(variants.size(), std::variant_size_v<ExtensionRequest>);
}

TEST(ExtensionRequestEncoding, ReadMarkerBody) {
  const Bytes conv(16, 0x11);
  // Field 1 with a length is tag 0x0A, followed by the length 16. With position 0 nothing comes
  // after the conversation.
  Bytes expected{0x0A, 0x10};
  expected.insert(expected.end(), conv.begin(), conv.end());
  EXPECT_EQ(encode_read_marker(conv, 0), expected);
  // Position 5 adds only its tag and value; the bytes before it stay the same.
  expected.insert(expected.end(), {0x10, 0x05});
  EXPECT_EQ(encode_read_marker(conv, 5), expected);
  // With both arguments at their defaults the body has no bytes at all.
  EXPECT_TRUE(encode_read_marker({}, 0).empty());
}

}  // namespace
}  // namespace marvek::session::proto
