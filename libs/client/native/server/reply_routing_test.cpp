/*
 * Runs route_reply against a real HistoryCoordinator filled with pending entries. The table covers
 * the choice of route and whether the entries survive it; the tests after it cover the context a
 * route carries, repeated pages, rendering permits and recovery pages. The helpers share their
 * defaults: conversation key 1, cursor 5 and a reply whose message has sequence 6, so a reply
 * matches and advances unless a test changes it.
 */
#include "client/native/server/reply_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::client::native {
namespace {

namespace proto = session::proto;
using Kind = HistoryPosition::Kind;

// The server and connection generation that the replies arrive on; entries of other owners are
// measured against it.
const HistoryOwner kOwner{"srv", 3};

HistoryKey key(std::uint8_t first) {
  HistoryKey k{};
  k[0] = first;
  return k;
}

Bytes bytes_of(const HistoryKey& k) { return Bytes(k.begin(), k.end()); }

// A recovery page asks for what comes after sequence 5, an ordinary one for the latest messages.
// The token 77 lets a test see that the context came through unchanged.
PendingPage page_entry(HistoryOwner owner, bool recovery = false) {
  PendingPage page;
  page.owner = std::move(owner);
  page.conversation = key(1);
  page.position = {recovery ? Kind::After : Kind::Latest, 5};
  page.context.recovery = recovery;
  page.context.request_token = 77;
  return page;
}

PendingRequest change_entry(HistoryOwner owner) {
  PendingRequest request;
  request.owner = std::move(owner);
  request.request.conversation = key(1);
  request.request.sequence = 9;
  request.request.content = "new text";
  return request;
}

// Its one message has sequence 6, just past the cursor 5 of page_entry, so it is acceptable for a
// recovery request too.
proto::HistoryPage page_reply(std::uint64_t id, std::uint8_t conversation = 1) {
  proto::HistoryPage page;
  page.request_id = id;
  page.conversation = bytes_of(key(conversation));
  proto::Message message;
  message.seq = 6;
  message.content = "hi";
  page.messages.push_back(message);
  page.head = 6;
  return page;
}

proto::ExtensionMessage error_reply(std::uint64_t id) {
  proto::Error error;
  error.request_id = id;
  // With a detail set, the failure text is this word and not the sentence built from the error
  // code.
  error.detail = "refused";
  return error;
}

proto::ExtensionMessage ack_reply(std::uint64_t id, std::uint8_t conversation = 1) {
  proto::ChatAck ack;
  ack.request_id = id;
  ack.conversation = bytes_of(key(conversation));
  return ack;
}

// What route_reply gives, reduced to a name and, for failures, the text.
std::string summary(const ReplyRoute& route) {
  // Each alternative needs its own branch: one without would run off the end of the lambda with no
  // string returned.
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, route::Forward>) return "forward";
        if constexpr (std::is_same_v<R, route::Drop>) return "drop";
        if constexpr (std::is_same_v<R, route::PageFailed>) return "page failed: " + r.text;
        if constexpr (std::is_same_v<R, route::ChangeFailed>) return "change failed: " + r.text;
        if constexpr (std::is_same_v<R, route::ApplyChange>) return "apply";
        if constexpr (std::is_same_v<R, route::Decrypt>) return "decrypt";
        if constexpr (std::is_same_v<R, route::RenderPage>) return "render";
      },
      route);
}

// One reply sent to a fresh coordinator that holds one page and one change. Separate owners for
// the two let a row make just one of them foreign.
struct Case {
  const char* name;
  // Entries registered first: a page under id 1, a change under id 2, by this owner.
  HistoryOwner page_owner;
  HistoryOwner change_owner;
  proto::ExtensionMessage reply;
  bool end_to_end = false;
  std::string expected;
  // Whether the entries are still there afterwards.
  bool page_stays;
  bool change_stays;
};

// The rows show which routes use up an entry: a failure, a match or an answer for another
// conversation removes the one it concerns, while forward, drop and decrypt leave both in place.
TEST(ReplyRouting, Table) {
  const HistoryOwner other_generation{"srv", 2};
  const HistoryOwner other_server{"other", 3};
  const std::vector<Case> cases = {
      {"unknown failure reply is forwarded", kOwner, kOwner, error_reply(50), false, "forward",
       true, true},
      {"unknown acknowledgement is forwarded", kOwner, kOwner, ack_reply(50), false, "forward",
       true, true},
      {"unknown page is dropped", kOwner, kOwner, page_reply(50), false, "drop", true, true},
      {"a page failure goes back with its request", kOwner, kOwner, error_reply(1), false,
       "page failed: refused", false, true},
      {"a change failure goes back with its request", kOwner, kOwner, error_reply(2), false,
       "change failed: refused", true, false},
      {"a failure for another generation is dropped", other_generation, other_generation,
       error_reply(1), false, "drop", true, true},
      {"an acknowledgement for another server is dropped", kOwner, other_server, ack_reply(2),
       false, "drop", true, true},
      {"an acknowledgement for another conversation", kOwner, kOwner, ack_reply(2, 4), false,
       "change failed: The server answered for another conversation.", true, false},
      {"a matching acknowledgement is applied", kOwner, kOwner, ack_reply(2), false, "apply", true,
       false},
      {"a page of another generation is dropped", other_generation, kOwner, page_reply(1), false,
       "drop", true, true},
      {"a page for another conversation", kOwner, kOwner, page_reply(1, 4), false,
       "page failed: The server answered for another conversation.", false, true},
      {"an end-to-end page is decrypted first", kOwner, kOwner, page_reply(1), true, "decrypt",
       true, true},
      {"a matching page is rendered", kOwner, kOwner, page_reply(1), false, "render", false, true},
      {"other messages are forwarded", kOwner, kOwner, proto::ReadMarker{}, false, "forward", true,
       true},
  };
  for (const Case& c : cases) {
    // A new coordinator for each row, since a route may have taken an entry and ids 1 and 2 are
    // registered again.
    HistoryCoordinator history;
    ASSERT_TRUE(history.register_page(1, page_entry(c.page_owner)));
    ASSERT_TRUE(history.register_request(2, change_entry(c.change_owner)));
    // The reply always arrives for kOwner; the rows vary the owner of the entries instead.
    const ReplyRoute route = route_reply(history, kOwner, c.reply, c.end_to_end);
    EXPECT_EQ(summary(route), c.expected) << c.name;
    EXPECT_EQ(history.pending_pages().contains(1), c.page_stays) << c.name;
    EXPECT_EQ(history.pending_requests().contains(2), c.change_stays) << c.name;
  }
}

// The token 77 and the sequence 9 come from the registered entries and not from the replies, so
// finding them in the routes proves that the stored context was handed over.
TEST(ReplyRouting, PageFailuresAndMatchesCarryTheRequestsContext) {
  HistoryCoordinator history;
  ASSERT_TRUE(history.register_page(1, page_entry(kOwner)));
  const ReplyRoute failed = route_reply(history, kOwner, error_reply(1), false);
  ASSERT_TRUE(std::holds_alternative<route::PageFailed>(failed));
  EXPECT_EQ(std::get<route::PageFailed>(failed).entry.context.request_token, 77U);

  ASSERT_TRUE(history.register_request(2, change_entry(kOwner)));
  const ReplyRoute applied = route_reply(history, kOwner, ack_reply(2), false);
  ASSERT_TRUE(std::holds_alternative<route::ApplyChange>(applied));
  EXPECT_EQ(std::get<route::ApplyChange>(applied).entry.request.sequence, 9U);
}

// The first page takes the entry for id 1, so the second finds nothing and is not rendered twice.
TEST(ReplyRouting, TheSecondPageForOneIdIsDropped) {
  HistoryCoordinator history;
  ASSERT_TRUE(history.register_page(1, page_entry(kOwner)));
  EXPECT_EQ(summary(route_reply(history, kOwner, page_reply(1), false)), "render");
  EXPECT_EQ(summary(route_reply(history, kOwner, page_reply(1), false)), "drop");
}

TEST(ReplyRouting, PagesNeedAFreeRenderingPermit) {
  HistoryCoordinator history;
  std::vector<PagePermit> held;
  // Takes every permit and keeps it alive in the vector, so the coordinator has none left for the
  // page.
  for (std::size_t i = 0; i < kPagePermits; ++i) held.push_back(*history.try_page_permit());
  ASSERT_TRUE(history.register_page(1, page_entry(kOwner)));
  EXPECT_EQ(summary(route_reply(history, kOwner, page_reply(1), false)),
            "page failed: History rendering is busy; retry this page shortly.");
  // A page turned away for want of a permit is no longer pending either; asking again takes a new
  // registration, as with id 2 below.
  EXPECT_FALSE(history.pending_pages().contains(1));

  // Destroying one held permit frees exactly one place, which the next page then takes.
  held.pop_back();
  ASSERT_TRUE(history.register_page(2, page_entry(kOwner)));
  {
    // The inner block ends the life of the route and with it that of the permit inside, which the
    // check after the block relies on.
    const ReplyRoute route = route_reply(history, kOwner, page_reply(2), false);
    ASSERT_TRUE(std::holds_alternative<route::RenderPage>(route));
    EXPECT_FALSE(history.try_page_permit()) << "the page holds the freed permit";
  }
  EXPECT_TRUE(history.try_page_permit()) << "dropping the route gives it back";
}

TEST(ReplyRouting, RecoveryPagesMustAdvance) {
  HistoryCoordinator history;
  ASSERT_TRUE(history.register_page(1, page_entry(kOwner, true)));
  proto::HistoryPage stale = page_reply(1);
  stale.messages.front().seq = 5;  // not past the cursor 5
  EXPECT_EQ(summary(route_reply(history, kOwner, stale, false)),
            "page failed: History recovery returned an invalid or non-advancing page.");

  // The refused page used up its entry, so the second attempt registers another. Its message 6
  // lies past the cursor 5 and is accepted.
  ASSERT_TRUE(history.register_page(2, page_entry(kOwner, true)));
  EXPECT_EQ(summary(route_reply(history, kOwner, page_reply(2), false)), "render");
}

}  // namespace
}  // namespace marvek::client::native
