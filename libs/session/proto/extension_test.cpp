/*
 * Feeds handmade protobuf bodies to the extension decoders and checks the records or errors that
 * come back. The cases cover defaults, nested records that are present but empty, repeated
 * occurrences that merge or append, and truncated input. The last tests tie the computed page
 * length to the real encoder and pin the body limits of some types.
 */
#include "session/proto/extension.hpp"

#include <gtest/gtest.h>

#include "session/proto/wire.hpp"

namespace marvek::session::proto {
namespace {

// An empty body is a valid proto3 message, so decoding succeeds with default values, and the
// nested records stay unset instead of becoming empty ones.
TEST(ExtensionDecoding, EmptyBodiesGiveDefaults) {
  EXPECT_EQ(decode_error({}).value(), Error{});
  EXPECT_EQ(decode_history_page({}).value(), HistoryPage{});
  EXPECT_EQ(decode_request_id({}).value().request_id, 0u);
  EXPECT_FALSE(decode_chat_event({}).value().message);
  EXPECT_FALSE(decode_direct_opened({}).value().direct);
}

TEST(ExtensionDecoding, NestedRecordsKeepPresenceMergeAndFailAsAWhole) {
  // HistoryPage{request_id 9, messages: [{seq 1, author present but empty}, {seq 2}]}.
  auto page = decode_history_page(Bytes{0x08, 0x09, 0x1A, 0x04, 0x08, 0x01, 0x22, 0x00, 0x1A, 0x02,
                                        0x08, 0x02, 0xF8, 0x06, 0x01});
  // The body ends in F8 06 01, a varint in field 111, which must not make the page fail.
  ASSERT_TRUE(page);
  ASSERT_EQ(page->messages.size(), 2u);
  // 22 00 is an author of length 0: it has to be set, and equal to a default one.
  ASSERT_TRUE(page->messages[0].author);
  EXPECT_EQ(*page->messages[0].author, Author{});
  EXPECT_FALSE(page->messages[1].author);

  // The content claims five bytes but one is left in its message. The page fails as a whole, and
  // the error text names the innermost field first.
  auto bad = decode_history_page(Bytes{0x1A, 0x03, 0x32, 0x05, 0xFF});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed to decode Protobuf message: Message.content: HistoryPage.messages: "
            "buffer underflow");
  // A content that is not UTF-8 is no failure: its bad byte reads as U+FFFD.
  auto replaced = decode_history_page(Bytes{0x1A, 0x03, 0x32, 0x01, 0xFF});
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->messages.size(), 1u);
  EXPECT_EQ(replaced->messages[0].content, "\xEF\xBF\xBD");

  // Two `direct` fields merge; later scalars replace earlier ones.
  auto opened = decode_direct_opened(
      Bytes{0x12, 0x05, 0x10, 0x07, 0x1A, 0x01, 0x61, 0x12, 0x04, 0x1A, 0x02, 0x62, 0x63});
  ASSERT_TRUE(opened && opened->direct);
  // Only the first occurrence has field 2, so its 7 must survive the second one.
  EXPECT_EQ(opened->direct->user_id, 7u);
  EXPECT_EQ(opened->direct->name, "bc");

  // A Done with a string in field 2 still yields its request id; field 99 is skipped.
  auto done = decode_request_id(Bytes{0x08, 0x2A, 0x12, 0x01, 0x78, 0x98, 0x06, 0x05});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->request_id, 42u);
  // A reply of another type with a string in field 1 is not a request id.
  EXPECT_FALSE(decode_request_id(Bytes{0x0A, 0x00}));
}

TEST(ExtensionDecoding, MergeRoutinesReadOneOccurrence) {
  Message message;
  message.seq = 3;
  ASSERT_TRUE(merge_message(message, Bytes{0x32, 0x02, 0x68, 0x69}));
  // The bytes hold only the content, so the seq set earlier must be kept.
  EXPECT_EQ(message.seq, 3u);
  EXPECT_EQ(message.content, "hi");

  // Each successful call appends one welcome, whereas merge_message updates the record it is
  // given.
  std::vector<MlsWelcome> welcomes;
  ASSERT_TRUE(merge_mls_welcome(welcomes, Bytes{0x18, 0x01}));
  ASSERT_TRUE(merge_mls_welcome(welcomes, Bytes{0x20, 0x02}));
  ASSERT_EQ(welcomes.size(), 2u);
  EXPECT_EQ(welcomes[1].epoch, 2u);
  // Field 5 announces five bytes and none follow; the failed call must leave no half-read element
  // behind.
  EXPECT_FALSE(merge_mls_welcome(welcomes, Bytes{0x2A, 0x05}));
  EXPECT_EQ(welcomes.size(), 2u);
}

TEST(ExtensionDecoding, HistoryPageLengthFollowsTheDecodedValues) {
  HistoryPage page;
  EXPECT_EQ(history_page_encoded_len(page), 0u);
  page.more_after = true;
  EXPECT_EQ(history_page_encoded_len(page), 2u);
  Message message;
  message.kind = -1;
  page.messages.push_back(message);
  // A kind of -1 takes a tag and ten varint bytes, 11 in all. The message around it adds a tag and
  // a length byte, and more_after keeps its 2.
  EXPECT_EQ(history_page_encoded_len(page), 2u + 2 + 11);
  page.messages[0].author = Author{};
  // An empty author that is present still costs its tag and a zero length.
  EXPECT_EQ(history_page_encoded_len(page), 2u + 2 + 11 + 2);
  // The computed length must agree with what the encoder really writes.
  EXPECT_EQ(history_page_encoded_len(page), wire::encode(page).size());
  EXPECT_EQ(decode_history_page(wire::encode(page)).value(), page);
}

// Three of the limits are written as numbers, so a change to one of them has to be repeated here.
TEST(ExtensionDecoding, BodyLimitsByType) {
  EXPECT_EQ(extension_body_limit(extension_type::kHistoryPage), kMaxHistoryPageEncodedLength);
  EXPECT_EQ(extension_body_limit(extension_type::kMlsWelcomes), 8'388'607u);
  EXPECT_EQ(extension_body_limit(extension_type::kDirectOpened), 640u);
  EXPECT_EQ(extension_body_limit(0x4E2B), 1'024u);
}

}  // namespace
}  // namespace marvek::session::proto
