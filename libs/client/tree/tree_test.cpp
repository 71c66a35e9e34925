/*
 * Checks the conversation order, the expansion defaults and the sidebar rows on small hand-built
 * servers. The helpers fill in records, and render turns the rows into short text lines, so an
 * expected tree can be read as indented text. Most cases change one piece of state on the same
 * entry and render again, which works because the rows are rebuilt on each call. The lists in the
 * tree tests are written in display order, as nothing there sorts them first.
 */
#include "client/tree/tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/client/update.hpp"

namespace marvek::client::tree {
namespace {

using client::ConversationRecord;
using client::ConversationTarget;
using client::UserRecord;

ConversationRecord channel(std::uint32_t id, std::optional<std::uint32_t> parent, std::string title,
                           std::int32_t position = 0) {
  ConversationRecord c;
  c.id = static_cast<std::int32_t>(id);
  c.target = ConversationTarget::channel(id);
  c.parent = parent;
  c.title = std::move(title);
  c.position = position;
  return c;
}

// Takes a negative conversation id and targets the user with its positive value: -2 addresses user
// 2.
ConversationRecord direct(std::int32_t id, std::string title) {
  ConversationRecord c;
  c.id = id;
  c.target = ConversationTarget::user(static_cast<std::uint32_t>(-id));
  c.title = std::move(title);
  c.position = client::kDirectPosition;
  return c;
}

// The session is both the map key and a field of the record; adding the same session again
// replaces the earlier user.
void add_user(ServerEntry& e, std::uint32_t session, std::string name, std::uint32_t channel,
              std::set<std::uint32_t> listening = {}) {
  UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.channel = channel;
  u.listening = std::move(listening);
  e.users[session] = std::move(u);
}

std::vector<std::string> titles(const ServerEntry& e) {
  std::vector<std::string> out;
  for (const auto& c : e.conversations) out.push_back(c.title);
  return out;
}

// One line per row: channels by title with their depth and summary, users and listeners by
// session.
std::vector<std::string> render(const ServerEntry& e, std::optional<MovePreview> preview = {}) {
  std::vector<std::string> out;
  for (const TreeRow& row : build_channel_tree(e, preview)) {
    if (const auto* c = std::get_if<ChannelRow>(&row)) {
      // A line such as " Lobby+ hides 2 talking" reads: depth 1, collapsed, with sub-channels, two
      // users hidden below, one of them talking. A count of zero prints nothing.
      out.push_back(fmt::format("{}{}{}{}{}{}", std::string(c->depth, ' '),
                                e.conversations[c->conversation_index].title,
                                c->expanded ? "-" : "+", c->has_children ? "" : " leaf",
                                c->hidden_users ? fmt::format(" hides {}", c->hidden_users) : "",
                                c->hidden_talking ? " talking" : ""));
    } else if (const auto* u = std::get_if<UserRow>(&row)) {
      out.push_back(fmt::format("{}user {}", std::string(u->depth, ' '), u->session));
    } else {
      const auto& l = std::get<ListenerRow>(row);
      out.push_back(fmt::format("{}listener {}", std::string(l.depth, ' '), l.session));
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(SortConversations, PositionThenRootCollationThenBytes) {
  ServerEntry e;
  // Positions -1, 0, 1 and 2 separate the channels into groups, each group testing one tie-break.
  // The direct conversations stand between the channels and in reverse title order, so they have
  // to move behind them and swap.
  e.conversations = {channel(1, 0, "b"),           channel(2, 0, "B"),
                     direct(-1, "@ zed"),          channel(3, 0, "a"),
                     channel(4, 0, "z", -1),       direct(-2, "@ amy"),
                     channel(5, 0, "a\u200Bb", 1), channel(6, 0, "ab", 1),
                     channel(7, 0, "a\u0301", 2),  channel(8, 0, "\u00e1", 2)};
  sort_conversations(e);
  // Lower case before upper at tertiary strength; a zero-width space and a decomposed accent
  // are equal to the collator, so their bytes decide.
  EXPECT_EQ(titles(e), (std::vector<std::string>{"z", "a", "b", "B", "ab", "a\u200Bb", "a\u0301",
                                                 "\u00e1", "@ amy", "@ zed"}));
  // The sort is stable: equal records keep their order.
  ServerEntry same;
  // Only the ids tell these two records apart, so id 2 staying first shows that the order was
  // kept.
  same.conversations = {channel(2, 0, "x"), channel(1, 0, "x")};
  sort_conversations(same);
  EXPECT_EQ(same.conversations[0].id, 2);
}

// Both entries start out of order, but only the first is flagged. The second must stay unsorted,
// which shows that the batch end goes by the flag and does not sort every server.
TEST(SortConversations, RunsAfterABatchForEntriesWithChangedChannels) {
  client::Client c;
  for (bool dirty : {true, false}) {
    ServerEntry& e = c.servers.emplace_back();
    e.conversations = {channel(1, 0, "b"), channel(2, 0, "a")};
    e.channel_tree_dirty = dirty;
  }
  client::finish_event_batch(c);
  EXPECT_EQ(titles(c.servers[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(c.servers[0].channel_tree_dirty);
  EXPECT_EQ(titles(c.servers[1]), (std::vector<std::string>{"b", "a"}));
}

TEST(ChannelTree, UsersListenersAndCollapsedSummaries) {
  ServerEntry e;
  // Parent 42 does not exist, so channel 9, its child 10 and the user in channel 9 must all be
  // missing from the rows.
  e.conversations = {channel(0, std::nullopt, "Root"), channel(1, 0, "Lobby"),
                     channel(2, 1, "Inner"),           channel(3, 0, "Games"),
                     channel(9, 42, "Orphan"),         channel(10, 9, "Below orphan")};
  add_user(e, 1, "bob", 1);
  add_user(e, 4, "alice", 1);
  add_user(e, 2, "Alice", 1, {3});
  add_user(e, 5, "x", 2);
  add_user(e, 6, "y", 2);
  add_user(e, 8, "lost", 9);
  // The talking user sits in Inner, hidden while Lobby is collapsed, so the mark has to surface on
  // Lobby's row.
  e.marked_sessions = {6};
  e.expanded = {{1, false}, {3, true}};
  EXPECT_EQ(render(e), (Lines{"Root-", " Lobby+ hides 2 talking", "  user 2", "  user 4",
                              "  user 1", " Games- leaf", "  listener 2"}));
  // With Lobby open its summary disappears and Inner's row carries the detail. Inner has no stored
  // choice and shows as collapsed, yet its own users are listed.
  e.expanded[1] = true;
  EXPECT_EQ(render(e),
            (Lines{"Root-", " Lobby-", "  user 2", "  user 4", "  user 1", "  Inner+ leaf",
                   "   user 5", "   user 6", " Games- leaf", "  listener 2"}));
}

TEST(ChannelTree, OwnChannelKeepsItsAncestorsOpenWhileDragging) {
  ServerEntry e;
  e.conversations = {channel(0, std::nullopt, "Root"), channel(1, 0, "A"), channel(2, 1, "B"),
                     channel(12, 0, "Target")};
  add_user(e, 3, "me", 2);
  add_user(e, 7, "dragged", 2);
  // Without an own session the channels below the top level start collapsed.
  EXPECT_EQ(render(e), (Lines{"Root-", " A+ hides 2", " Target+ leaf"}));
  // The own user is in B, so Root and A open while B itself keeps the collapsed default.
  e.own_session = 3;
  EXPECT_EQ(render(e, MovePreview{7, 12}),
            (Lines{"Root-", " A-", "  B+ leaf", "   user 3", " Target+ leaf", "  user 7"}));
  // Dragging the own user away does not close the channels above its real place.
  EXPECT_EQ(render(e, MovePreview{3, 12}),
            (Lines{"Root-", " A-", "  B+ leaf", "   user 7", " Target+ leaf", "  user 3"}));
}

TEST(ExpandOccupied, OpensEveryChannelAboveAnOccupiedOne) {
  ServerEntry e;
  e.conversations = {channel(0, std::nullopt, "Root"),
                     channel(1, 0, "A"),
                     channel(2, 1, "B"),
                     channel(3, 2, "C"),
                     channel(4, 0, "Empty"),
                     channel(5, 4, "Deep")};
  // Two users in one channel: the climb for the second ends at once, with the same result. The
  // user in channel 77, which does not exist, must add nothing to the map.
  add_user(e, 1, "u", 3);
  add_user(e, 2, "v", 3);
  add_user(e, 9, "nowhere", 77);
  e.expanded = {{3, false}};
  expand_occupied(e);
  // Channel 3 keeps its stored false because only the channels above an occupied one are written,
  // and the unoccupied branch 4 and 5 gets no entry at all.
  EXPECT_EQ(e.expanded,
            (std::map<std::uint32_t, bool>{{0, true}, {1, true}, {2, true}, {3, false}}));
  // A later choice of the user wins over the default.
  e.expanded[2] = false;
  // Empty has a child but no users below it, so its row shows neither "leaf" nor a hidden count.
  EXPECT_EQ(render(e), (Lines{"Root-", " A-", "  B+ hides 2", " Empty+"}));
}

}  // namespace
}  // namespace marvek::client::tree
