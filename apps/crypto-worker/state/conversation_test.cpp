/*
 * Pins the JSON form of a stored conversation and of the smaller records it is built from. One
 * table reads texts of five record types and compares the result with "ok" or the exact error
 * message. A second test checks the defaults of omitted keys, the full text of an empty
 * conversation and a round trip of a filled one. The texts are assembled from the shared fragments
 * at the top, so a new required field has to be added to those fragments as well.
 */
#include "crypto-worker/state/conversation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto-worker/testing/json_outcome.hpp"

namespace marvek::crypto_worker::state {
namespace {

using crypto_worker::testing::outcome;

const std::string kZero32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// Valid base64 of 31 zero bytes, as long in text as `kZero32` (44 characters), so its refusal must
// come from the decoded size and not from the text's length.
const std::string kZero31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
const std::string kChain = R"({"counter":0,"hash":")" + kZero32 + R"("})";

// The required keys of a conversation, `notices` last, with `extra` before the closing brace.
std::string conversation(std::string_view extra = {}, bool notices = true) {
  // `extra` has to bring its own leading comma. Keys that have defaults, such as `channel` and
  // `history`, are left out, so the plain call also shows that they are optional.
  return R"({"group_id":"","peer":"AQ==","pinned":false,"generation":0,"active":true,)"
         R"("cursor":9,"chains":{},"own":)" +
         kChain + R"(,"seen":")" + kZero32 + R"(","known":[],"outgoing":{},"sent":[])" +
         (notices ? R"(,"notices":[])" : "") + std::string(extra) + "}";
}
// The first eighteen fields by position, without brackets, so that a case can add the last three
// (`blocked`, `unverified`, `alarm`) or cut one off. The chain inside is itself a two-element
// array that leaves out `missing`.
const std::string kArray18 = R"("","",false,false,0,false,0,0,{"keys":{},"archived":{}},false,)"
                             R"(null,{},[0,")" +
                             kZero32 + R"("],")" + kZero32 + R"(",[],{},[],[])";

TEST(ConversationRecords, ReadingTable) {
  struct Case {
    // A plain function pointer lets records of different types share one table; each row carries
    // the reader for its own type.
    std::string (*read)(std::string_view);
    std::string text;
    std::string message;
  };
  const auto conv = &outcome<Conversation>;
  const auto chain = &outcome<ChainState>;
  const auto sent = &outcome<SentText>;
  const auto envelope = &outcome<OutgoingEnvelope>;
  const auto commit = &outcome<PendingCommit>;
  // An array may stop only where every remaining field has a default. Cutting at the last ",[]"
  // removes `notices`, which has none, so 17 elements fail while 18 pass; the message still names
  // the full 21. Likewise `SentText` passes with three elements and fails with two, and
  // `PendingCommit` needs all four. A second `cursor` is refused rather than replacing the first.
  const std::vector<Case> cases = {
      {conv, conversation(), "ok"},
      {conv, conversation({}, false), "missing field `notices`"},
      {conv, "[" + kArray18 + "]", "ok"},
      {conv, "[" + kArray18 + R"(,"b","u","a"])", "ok"},
      {conv, "[" + kArray18.substr(0, kArray18.rfind(",[]")) + "]",
       "invalid length 17, expected struct Conversation with 21 elements"},
      {conv, conversation(R"(,"cursor":1)"), "duplicate field `cursor`"},
      {conv, conversation(R"(,"generation2":1)"),
       "unknown field `generation2`, expected one of `group_id`, `peer`, `channel`, `pinned`, "
       "`generation`, `active`, `cursor`, `joined`, `history`, `history_pending`, `pending`, "
       "`chains`, `own`, `seen`, `known`, `outgoing`, `sent`, `notices`, `blocked`, "
       "`unverified`, `alarm`"},
      {chain, R"({"counter":0,"hash":")" + kZero31 + R"("})", "expected 32 bytes"},
      {chain, R"({"counter":0})", "missing field `hash`"},
      {chain, R"([1])", "invalid length 1, expected struct ChainState with 3 elements"},
      {chain, R"([1,")" + kZero32 + R"("])", "ok"},
      {sent, R"({"ciphertext_hash":"","idempotency_key":""})", "missing field `text`"},
      {sent, R"({"ciphertext_hash":"AQ==","idempotency_key":"","text":"t","seq":-1})",
       "invalid value: integer `-1`, expected u64"},
      {sent, R"(["",""])", "invalid length 2, expected struct SentText with 6 elements"},
      {sent, R"(["","","t"])", "ok"},
      {envelope, R"({"archive":""})", "missing field `envelope`"},
      {envelope, R"([])", "invalid length 0, expected struct OutgoingEnvelope with 2 elements"},
      {envelope, R"({"envelope":"AQ=="})", "ok"},
      {commit, R"({"commit":"","idempotency_key":"","epoch":1})", "missing field `create`"},
      {commit, R"(["","",true])",
       "invalid length 3, expected struct PendingCommit with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(ConversationRecords, DefaultsAndTheWrittenForm) {
  auto read = json::from_text<Conversation>(conversation());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->channel);
  EXPECT_EQ(read->joined, 0u);
  EXPECT_EQ(read->history, HistoryState{});
  EXPECT_FALSE(read->pending || read->blocked || read->unverified || read->alarm);
  EXPECT_TRUE(read->own.missing.empty());

  // An empty conversation still writes all its keys: nulls for the optionals, empty containers,
  // and unset hashes as 32 zero bytes.
  EXPECT_EQ(*json::to_text(Conversation{}, json::Style::Compact),
            R"({"group_id":"","peer":"","channel":false,"pinned":false,"generation":0,)"
            R"("active":false,"cursor":0,"joined":0,"history":{"keys":{},"archived":{},)"
            R"("grants":{}},"history_pending":false,"pending":null,"chains":{},"own":{"counter":0,)"
            R"("hash":")" +
                kZero32 + R"(","missing":[]},"seen":")" + kZero32 +
                R"(","known":[],"outgoing":{},"sent":[],"notices":[],"blocked":null,)"
                R"("unverified":null,"alarm":null})");

  Conversation c;
  c.channel = true;
  c.pending = PendingCommit{ByteString{{1}}, ByteString{{2}}, true, 7};
  // Indexing creates the chain with a zero counter and hash. The set sorts its numbers, so 5, 3 is
  // written as [3,5].
  c.chains["dd"].missing = {5, 3};
  c.outgoing["kk"] = OutgoingEnvelope{ByteString{{3}}, {}};
  c.sent = {SentText{ByteString{{4}}, ByteString{{5}}, "", true, {}, {}}};
  c.notices = {"n"};
  c.alarm = "a";
  auto text = json::to_text(c, json::Style::Compact);
  ASSERT_TRUE(text);
  // Only the nested records are compared as text here; the remaining fields, such as `notices` and
  // `alarm`, are covered by the round trip below.
  EXPECT_NE(text->find(R"("pending":{"commit":"AQ==","idempotency_key":"Ag==","create":true,)"
                       R"("epoch":7})"),
            std::string::npos);
  EXPECT_NE(text->find(R"("missing":[3,5])"), std::string::npos);
  EXPECT_NE(text->find(R"("outgoing":{"kk":{"envelope":"Aw==","archive":""}})"), std::string::npos);
  EXPECT_NE(text->find(R"("sent":[{"ciphertext_hash":"BA==","idempotency_key":"BQ==","text":"",)"
                       R"("control":true,"archive_hash":"","seq":null}])"),
            std::string::npos);
  auto back = json::from_text<Conversation>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);

  // A number repeated inside `missing` is merged by the set and not refused, unlike a repeated
  // object key: [5,3,5] reads as 3 and 5.
  auto repeated =
      json::from_text<ChainState>(R"({"counter":9,"hash":")" + kZero32 + R"(","missing":[5,3,5]})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->missing, (std::set<std::uint64_t>{3, 5}));
}

}  // namespace
}  // namespace marvek::crypto_worker::state
