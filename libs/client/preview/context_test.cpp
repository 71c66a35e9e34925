/*
 * Drives the preview context through a client with one connected server and two conversations,
 * without a handle. The tests call the rescan and refresh functions, then read the results from
 * the client's own fields and from its preview draft. State carries over between calls within a
 * test, so the order of the steps matters.
 */
#include "client/preview/context.hpp"

#include <gtest/gtest.h>

namespace marvek::client::client {
namespace {

class PreviewContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerEntry e;
    e.id = "a";
    e.connection = ServerEntry::Connection::Connected;
    e.server_key_id = "key";
    e.own_session = 1;
    // The own session must be among the users, or preview_context returns none.
    e.users[1].session = 1;
    e.users[1].stamp = 11;
    // The config exists but leaves allow_html unset, which counts as allowed.
    e.server_config.emplace();
    ConversationRecord root;
    root.id = 0;
    ConversationRecord other;
    other.id = 7;
    other.target = ConversationTarget::channel(7);
    e.conversations = {root, other};
    c_.servers.push_back(std::move(e));
    c_.selected_server = "a";
  }
  std::optional<std::string> candidate(std::string_view draft, bool settled = false) {
    rescan_draft_preview(c_, draft, settled, false, false, 1'000);
    // None can mean no candidate or a candidate without a link; the tests do not tell the two
    // apart.
    if (!c_.preview_draft.candidate) return std::nullopt;
    return c_.preview_draft.candidate->link;
  }
  Client c_;
};

TEST_F(PreviewContextTest, PicksTheFirstWebLinkOnceTyped) {
  EXPECT_EQ(candidate("see https://example.com/a"), std::nullopt);  // may still be typing
  EXPECT_EQ(candidate("see https://example.com/a "), "https://example.com/a");
  // The link taken before stays the candidate while the draft still ends with it.
  EXPECT_EQ(candidate("see https://example.com/a"), "https://example.com/a");
  // The scheme is matched without regard to case, yet the link keeps the draft's spelling.
  EXPECT_EQ(candidate("x HTTPS://Example.com/b and more"), "HTTPS://Example.com/b");
  EXPECT_EQ(candidate("mumble://example.com/c and more"), std::nullopt);
  EXPECT_EQ(candidate("at the end https://example.com/d", true), "https://example.com/d");
}

TEST_F(PreviewContextTest, ModeFollowsTheServer) {
  ASSERT_TRUE(preview_context(c_));
  EXPECT_EQ(preview_context(c_)->mode, 255);
  c_.servers[0].server_config->allow_html = false;
  EXPECT_EQ(preview_context(c_)->mode, 0);
  // allow_html is still false here, so this also shows that e2ee is tested first.
  c_.servers[0].e2ee = true;
  EXPECT_EQ(preview_context(c_)->mode, 1);
  c_.servers[0].server_key_id.reset();
  EXPECT_FALSE(preview_context(c_));
}

TEST_F(PreviewContextTest, ASwitchOrALongDraftClearsAndWithdraws) {
  candidate("see https://example.com/a ");
  ASSERT_TRUE(c_.preview_context);
  c_.preview_request = 42;
  refresh_preview_context(c_, 2'000);  // same context: nothing happens
  EXPECT_EQ(c_.preview_request, 42u);

  // Conversation 7 is on the same server, so the change of conversation alone makes the contexts
  // differ.
  c_.selected_conversation = 7;
  refresh_preview_context(c_, 2'000);
  EXPECT_FALSE(c_.preview_context);
  EXPECT_FALSE(c_.preview_request);
  EXPECT_EQ(c_.preview_draft.withdrawn, (std::vector<std::uint64_t>{42}));
  EXPECT_EQ(c_.preview_revision, 1u);

  candidate("see https://example.com/a ");
  ASSERT_TRUE(c_.preview_context);
  c_.preview_request = 43;
  // One byte over the limit clears the context even though the draft counts as settled.
  rescan_draft_preview(c_, std::string(kMaxPreviewDraft + 1, 'a'), true, false, false, 3'000);
  EXPECT_FALSE(c_.preview_context);
  EXPECT_EQ(c_.preview_draft.withdrawn, (std::vector<std::uint64_t>{42, 43}));
  EXPECT_EQ(c_.preview_revision, 2u);
}

}  // namespace
}  // namespace marvek::client::client
