/*
 * Exercises the history coordinator without a server: each test builds one coordinator, registers
 * pending pages and requests under chosen ids, and reads back copies of its maps. The helpers at
 * the top build entries whose owner is a server name plus a connection generation, with an
 * optional history epoch. Because equal arguments build equal entries, a test can compare what a
 * lookup hands out with a freshly built value. The last part needs no coordinator: it changes one
 * good page in many small ways and checks the verdict of history_page_acceptable for each.
 */
#include "client/native/history/coordinator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session/proto/extension.hpp"

namespace marvek::client::native {
namespace {

namespace proto = session::proto;
using Kind = HistoryPosition::Kind;

// Bytes after the first stay zero, so two keys differ exactly when their first bytes do.
HistoryKey key(std::uint8_t first) {
  HistoryKey k{};
  k[0] = first;
  return k;
}

// The epoch of a page lives in its context as recovery_counter and is always set, while a request
// may have none at all. The default position asks for what follows sequence 1.
PendingPage page_of(std::string server, std::uint64_t generation, std::uint64_t epoch = 0,
                    HistoryPosition position = {Kind::After, 1}) {
  PendingPage page;
  page.owner = {std::move(server), generation};
  page.conversation = key(1);
  page.position = position;
  page.context.recovery_counter = epoch;
  return page;
}

// Leaving out the epoch gives a request bound to no epoch, which is not the same as epoch 0.
PendingRequest request_of(std::string server, std::uint64_t generation,
                          std::optional<std::uint64_t> epoch = std::nullopt) {
  PendingRequest request;
  request.owner = {std::move(server), generation};
  request.epoch = epoch;
  request.request.conversation = key(1);
  return request;
}

TEST(HistoryCoordinator, FullMapsEvictTheirSmallestIds) {
  HistoryCoordinator history;
  // One more than the maps hold. Registering the 65th still succeeds and pushes out the smallest
  // id, so the pages left are 2 to 65 and the requests 102 to 165. The two maps are bounded
  // separately, since each keeps its own 64.
  for (std::uint64_t id = 1; id <= 65; ++id) {
    ASSERT_TRUE(history.register_page(id, page_of("s", 1)));
    ASSERT_TRUE(history.register_request(id + 100, request_of("s", 1)));
  }
  const auto pages = history.pending_pages();
  EXPECT_EQ(pages.size(), 64U);
  EXPECT_EQ(pages.begin()->first, 2U);
  EXPECT_EQ(pages.rbegin()->first, 65U);
  const auto requests = history.pending_requests();
  EXPECT_EQ(requests.size(), 64U);
  EXPECT_EQ(requests.begin()->first, 102U);
}

TEST(HistoryCoordinator, ReconnectDropsEditsOfTheEndedConnectionAndKeepsItsPages) {
  HistoryCoordinator history;
  ASSERT_TRUE(history.register_page(1, page_of("s", 1)));
  ASSERT_TRUE(history.register_request(2, request_of("s", 1)));
  ASSERT_TRUE(history.register_request(3, request_of("s", 2)));
  ASSERT_TRUE(history.register_request(4, request_of("t", 1)));
  // Server and generation must both match for a request to go: 2 is dropped, 3 has generation 2
  // and 4 belongs to another server. Page 1 has the same owner as request 2 and still stays.
  history.forget_connection("s", 1);
  EXPECT_EQ(history.pending_pages().size(), 1U);
  const auto requests = history.pending_requests();
  EXPECT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests.contains(3));
  EXPECT_TRUE(requests.contains(4));
}

TEST(HistoryCoordinator, MarkCurrentOrdersSessionsAndDropsOtherEpochs) {
  HistoryCoordinator history;
  history.mark_current("s", 5, 3);
  EXPECT_TRUE(history.is_current_session("s", 5, 3));
  ASSERT_TRUE(history.register_request(1, request_of("s", 5, 3)));
  // Registering with an older epoch of the recorded generation is accepted and leaves 3 as the
  // current epoch, as the loop below confirms.
  ASSERT_TRUE(history.register_request(2, request_of("s", 5, 2)));
  ASSERT_TRUE(history.register_request(3, request_of("s", 5)));
  // Generation 4 is below the recorded 5, yet this is accepted because the request carries no
  // epoch. Compare request 7 below, which has the same generation with an epoch and is refused.
  ASSERT_TRUE(history.register_request(4, request_of("s", 4)));
  ASSERT_TRUE(history.register_request(5, request_of("t", 5, 2)));

  // Older pairs, by generation or by epoch, change nothing at all.
  for (const auto& [generation, epoch] : {std::pair{4, 9}, std::pair{5, 2}}) {
    // Generation is compared before epoch: (4, 9) is older than (5, 3) in spite of its higher
    // epoch, and (5, 2) loses on the epoch alone.
    history.mark_current("s", generation, epoch);
    EXPECT_TRUE(history.is_current_session("s", 5, 3));
    EXPECT_EQ(history.pending_requests().size(), 5U);
  }
  // A newer epoch drops that generation's requests bound to another epoch or to none.
  history.mark_current("s", 5, 4);
  EXPECT_TRUE(history.is_current_session("s", 5, 4));
  EXPECT_FALSE(history.is_current_session("s", 5, 3));
  const auto kept = history.pending_requests();
  // Gone are 1 (epoch 3), 2 (epoch 2) and 3 (no epoch), all of server s and generation 5. Request
  // 5 has an epoch other than 4 as well, but epochs are judged per server.
  EXPECT_EQ(kept.size(), 2U);
  EXPECT_TRUE(kept.contains(4));  // another generation
  EXPECT_TRUE(kept.contains(5));  // another server
  ASSERT_TRUE(history.register_request(6, request_of("s", 5, 4)));
  history.mark_current("s", 5, 4);  // the same pair again keeps what is bound to it
  EXPECT_TRUE(history.pending_requests().contains(6));

  // A request of an older generation than the recorded one is refused; a newer one moves on.
  EXPECT_FALSE(history.register_request(7, request_of("s", 4, 1)));
  EXPECT_FALSE(history.register_page(7, page_of("s", 4, 1)));
  EXPECT_FALSE(history.is_current_session("u", 1, 1));
  // Registration alone can move the current session, with no call to mark_current. Epoch 1 is
  // lower than the recorded 4, but generation 6 outranks 5, so (6, 1) takes over.
  ASSERT_TRUE(history.register_page(8, page_of("s", 6, 1)));
  EXPECT_TRUE(history.is_current_session("s", 6, 1));
  ASSERT_TRUE(history.register_page(9, page_of("u", 2, 7)));  // first of its server: recorded
  EXPECT_TRUE(history.is_current_session("u", 2, 7));
}

TEST(HistoryCoordinator, ReplyLookupsTakeOnlyTheirOwnersEntries) {
  HistoryCoordinator history;
  const HistoryOwner mine{"s", 1};
  const HistoryOwner other{"s", 2};
  ASSERT_TRUE(history.register_page(1, page_of("s", 1)));
  ASSERT_TRUE(history.register_request(2, request_of("s", 1)));

  // First map (pages) and second map (edits and deletions) together.
  EXPECT_EQ(history.take_reply_first(mine, 9), FirstReply(reply::NotFound{}));
  // A lookup by the wrong owner must leave the entry in place: the same ids 1 and 2 are still
  // there for their real owner two lines further on.
  EXPECT_EQ(history.take_reply_first(other, 1), FirstReply(reply::OtherOwner{}));
  EXPECT_EQ(history.take_reply_first(other, 2), FirstReply(reply::OtherOwner{}));
  EXPECT_EQ(history.take_reply_first(mine, 1), FirstReply(page_of("s", 1)));
  EXPECT_EQ(history.take_reply_first(mine, 2), FirstReply(request_of("s", 1)));
  // The earlier match removed page 1, so a repeated reply with that id finds nothing.
  EXPECT_EQ(history.take_reply_first(mine, 1), FirstReply(reply::NotFound{}));

  // Second map: another conversation still takes the entry.
  ASSERT_TRUE(history.register_request(3, request_of("s", 1)));
  ASSERT_TRUE(history.register_request(4, request_of("s", 1)));
  EXPECT_EQ(history.take_reply_second(mine, key(1), 9), SecondReply(reply::NotFound{}));
  // Entry 3 survives this call, because the next one still finds it.
  EXPECT_EQ(history.take_reply_second(HistoryOwner{"t", 1}, key(1), 3),
            SecondReply(reply::OtherOwner{}));
  EXPECT_EQ(history.take_reply_second(mine, key(2), 3),
            SecondReply(reply::OtherConversation<PendingRequest>{request_of("s", 1)}));
  EXPECT_EQ(history.take_reply_second(mine, key(1), 4),
            SecondReply(reply::Match<PendingRequest>{request_of("s", 1)}));
  // Both entries are gone, so a mismatch in the conversation uses up an entry just as a match
  // does. A caller gets the request back inside the result and cannot look it up a second time.
  EXPECT_TRUE(history.pending_requests().empty());

  // Page replies: decrypting first keeps the entry; the second reply for an id finds nothing.
  ASSERT_TRUE(history.register_page(5, page_of("s", 1)));
  ASSERT_TRUE(history.register_page(6, page_of("s", 1)));
  proto::HistoryPage reply_page;
  reply_page.request_id = 5;
  const HistoryKey conversation = key(1);
  // The reply carries its conversation as variable-length bytes, so the fixed-size key is
  // converted to the same form before the two can match.
  reply_page.conversation = Bytes(conversation.begin(), conversation.end());
  EXPECT_EQ(history.take_page_reply(other, reply_page, false), PageReply(reply::OtherOwner{}));
  // The last argument is what turns a matching reply into DecryptFirst. The identical call with
  // false then takes the entry, which shows that this one left it pending.
  EXPECT_EQ(history.take_page_reply(mine, reply_page, true), PageReply(reply::DecryptFirst{}));
  EXPECT_EQ(history.take_page_reply(mine, reply_page, false),
            PageReply(reply::Match<PendingPage>{page_of("s", 1)}));
  EXPECT_EQ(history.take_page_reply(mine, reply_page, false), PageReply(reply::NotFound{}));
  reply_page.request_id = 6;
  // Sixteen bytes like a real key, but with other contents, so the result comes from the
  // comparison and not from the length. Page 6 is removed all the same.
  reply_page.conversation = Bytes(16, 7);
  EXPECT_EQ(history.take_page_reply(mine, reply_page, false),
            PageReply(reply::OtherConversation<PendingPage>{page_of("s", 1)}));
  EXPECT_TRUE(history.pending_pages().empty());
}

TEST(HistoryCoordinator, TwoPagePermitsComeBackWhenDropped) {
  HistoryCoordinator history;
  auto first = history.try_page_permit();
  std::optional<PagePermit> second = history.try_page_permit();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(history.try_page_permit());
  // The permit moves into the callable that the thread owns and is released when that callable is
  // destroyed, before join returns. This shows that a permit may be given back on a thread other
  // than the one that took it.
  std::thread task([held = std::move(*second)] {});  // a rendering task ends elsewhere
  task.join();
  // The optional still holds the moved-from permit. Destroying it must not release a second time:
  // with first held and third taken, both places are in use, and the last check would fail if the
  // count had gone up twice.
  second.reset();
  auto third = history.try_page_permit();
  EXPECT_TRUE(third);
  EXPECT_FALSE(history.try_page_permit());
}

TEST(HistoryCoordinator, RequestIdsComeFromOneCounter) {
  // The counter is shared by the whole process and other tests may have advanced it, so the test
  // relies on the step between two calls and not on a fixed start.
  const std::uint64_t first = next_history_request_id();
  EXPECT_GE(first, 1U);
  EXPECT_EQ(next_history_request_id(), first + 1);
}

// The default content is one byte, so a plain test message is never empty.
proto::Message message(std::uint64_t seq, std::size_t content = 1, std::int32_t format = 0) {
  proto::Message m;
  m.seq = seq;
  m.format = format;
  m.content = std::string(content, 'x');
  return m;
}

// A page of the given messages, padded through its conversation field to `encoded` bytes.
proto::HistoryPage padded_page(std::vector<proto::Message> messages, std::size_t encoded) {
  proto::HistoryPage page;
  page.messages = std::move(messages);
  page.head = page.messages.empty() ? 0 : page.messages.back().seq;
  // The 4 is a first guess at the bytes that the field's own tag and length add. The target must
  // exceed the unpadded size by at least 4, or this unsigned subtraction wraps.
  std::size_t pad = encoded - proto::history_page_encoded_len(page) - 4;
  for (int i = 0; i < 4; ++i) {
    page.conversation.assign(pad, 0);
    const std::size_t now = proto::history_page_encoded_len(page);
    if (now == encoded) break;
    // Corrects the guess by the measured difference. If the page came out one byte too long, now
    // is encoded + 1 and pad shrinks by 1. Adding before subtracting keeps the unsigned value from
    // dipping below zero. The loop reports nothing if it never hits the target, which is why the
    // test checks the resulting sizes itself.
    pad = pad + encoded - now;
  }
  return page;
}

TEST(HistoryCoordinator, PageAcceptance) {
  struct Case {
    const char* name;
    std::function<void(proto::HistoryPage&, PendingPage&)> change;
    bool acceptable;
  };
  const auto messages = [](std::initializer_list<std::uint64_t> seqs) {
    std::vector<proto::Message> list;
    for (const auto seq : seqs) list.push_back(message(seq));
    return list;
  };
  const std::vector<Case> cases = {
      {"plain page after n", [](auto&, auto&) {}, true},
      {"50 messages",
       [](auto& page, auto&) {
         page.messages.clear();
         // Sequences 2 to 51 make exactly 50 messages, and head equals the last of them, so the
         // count is the one thing at its limit.
         for (std::uint64_t s = 2; s < 52; ++s) page.messages.push_back(message(s));
         page.head = 51;
       },
       true},
      {"51 messages",
       [](auto& page, auto&) {
         page.messages.clear();
         // Sequences 2 to 52 are in order and head fits, which leaves the count of 51 as the
         // reason for refusal.
         for (std::uint64_t s = 2; s < 53; ++s) page.messages.push_back(message(s));
         page.head = 52;
       },
       false},
      {"sequences repeat",
       [&](auto& page, auto&) {
         // The head stays at 4, above the last message, so the repeated 3 alone decides this case.
         page.messages = messages({2, 3, 3});
       },
       false},
      {"sequences fall",
       [&](auto& page, auto&) {
         page.messages = messages({2, 4, 3});
       },
       false},
      {"one message at n",
       [&](auto& page, auto&) {
         // The request asks for what comes after 1, so the first sequence must be greater than n
         // and not equal to it.
         page.messages = messages({1, 2, 3});
       },
       false},
      {"negative n counts as -1: sequence 0 passes",
       [&](auto& page, auto& pending) {
         // With n taken as -1, sequence 0 still counts as after it.
         page.messages = messages({0, 1});
         pending.position.n = -5;
       },
       true},
      {"newest-page request", [](auto&, auto& p) { p.position.kind = Kind::Latest; }, false},
      {"page-before request", [](auto&, auto& p) { p.position.kind = Kind::Before; }, false},
      {"around request", [](auto&, auto& p) { p.position.kind = Kind::Around; }, false},
      {"head below the last message", [](auto& page, auto&) { page.head = 2; }, false},
      {"head below n",
       [](auto& page, auto& p) {
         // With no messages to compare against, head is still held to the requested position: 0 is
         // below 1.
         page.messages.clear();
         page.head = 0;
         p.position.n = 1;
       },
       false},
      {"head past the signed range", [](auto& page, auto&) { page.head = 1ULL << 63; }, false},
      {"one message of 262,145 bytes",
       [](auto& page, auto&) {
         // The total of 262,144 bytes binds pages of several messages; a single message may exceed
         // it. Format 2 is used because plain text stops at 65,536 bytes.
         page.messages = {message(2, 262'145, 2)};
         page.head = 2;
       },
       true},
      {"two messages of 262,145 bytes",
       [](auto& page, auto&) {
         // 131,072 + 131,073 = 262,145, one byte over the total, although each message alone is
         // well within what the previous case allows.
         page.messages = {message(2, 131'072, 2), message(3, 131'073, 2)};
       },
       false},
      {"two messages of exactly 262,144 bytes",
       [](auto& page, auto&) {
         page.messages = {message(2, 131'072, 2), message(3, 131'072, 2)};
       },
       true},
      {"plain text over its limit",
       [](auto& page, auto&) { page.messages[0].content.assign(65'537, 'x'); }, false},
      {"encrypted message with text", [](auto& page, auto&) { page.messages[0].format = 3; },
       false},
      {"author account of 15 bytes",
       [](auto& page, auto&) {
         page.messages[0].author = proto::Author{Bytes(15, 1), 0, "a"};
       },
       false},
      {"encoded size 2,461,696",
       [](auto& page, auto&) { page = padded_page({message(2)}, 2'461'696); }, true},
      {"encoded size 2,461,697",
       [](auto& page, auto&) { page = padded_page({message(2)}, 2'461'697); }, false},
      {"empty page announcing more",
       [](auto& page, auto&) {
         // Head remains 4, so the announcement of later messages is what makes the empty page
         // unacceptable. The next case shows that announcing earlier ones does not matter.
         page.messages.clear();
         page.more_after = true;
       },
       false},
      {"empty page, nothing more",
       [](auto& page, auto&) {
         page.messages.clear();
         page.more_before = true;
       },
       true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh acceptable page, messages 2, 3 and 4 with head 4 asked for
    // after 1, so a case needs to state just its deviation. The conversation is left empty: the
    // verdict does not depend on it, and the padded pages rely on that.
    proto::HistoryPage page;
    page.messages = messages({2, 3, 4});
    page.head = 4;
    PendingPage pending = page_of("s", 1, 0, {Kind::After, 1});
    c.change(page, pending);
    EXPECT_EQ(history_page_acceptable(page, pending), c.acceptable) << c.name;
  }
  // The padding really hit the sizes it names.
  EXPECT_EQ(proto::history_page_encoded_len(padded_page({message(2)}, 2'461'696)), 2'461'696U);
  EXPECT_EQ(proto::history_page_encoded_len(padded_page({message(2)}, 2'461'697)), 2'461'697U);
}

}  // namespace
}  // namespace marvek::client::native
