/*
 * Checks the search from opening it, through its runs, to an opened hit, on the headless Desktop
 * of DesktopFixture. Requests are read back from the record the runtime's hooks keep; they arrive
 * there asynchronously, so the tests wait with eventually before looking at them. The state of the
 * Desktop is checked straight after each call. Tests that open a hit put it into SearchState
 * themselves instead of waiting for a page.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "selection/desktop_fixture.hpp"

namespace marvek::desktop::search {
namespace {

namespace model = client::client;

using namespace std::chrono_literals;

class Search : public testing::DesktopFixture {
 protected:
  // Channel 0 gets a key and is selected before the search opens, because open_search does nothing
  // without a selected server and takes its target from the selection.
  model::ServerEntry& open(bool all) {
    auto& e = add(uid('1'));
    e.find_conversation(0)->key = "channel:0";
    client().selected_server = e.id;
    client().selected_conversation = 0;
    run([&](state::Desktop& d, auto& cx) { open_search(d, all, window(), cx); });
    return e;
  }
  // run_search is called explicitly after the text is set; an unchanged query is skipped there, so
  // the call cannot start a second run for the same text.
  void type(std::string_view text) {
    desktop().search->input.update(
        h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
    run([](state::Desktop& d, auto& cx) { run_search(d, cx); });
  }
  // Returns copies made under the lock, as the runtime may be adding to the record meanwhile.
  // Storage commands other than searches are left out.
  std::vector<client::native::SearchRequest> searches() {
    std::lock_guard lock(observed_->mutex);
    std::vector<client::native::SearchRequest> out;
    for (const auto& s : observed_->storage) {
      if (s.search) out.push_back(*s.search);
    }
    return out;
  }
};

TEST_F(Search, RunsOnlyWhenTheQueryOrScopeChanges) {
  open(false);
  ASSERT_TRUE(desktop().search);
  EXPECT_EQ(desktop().search->scope, client::search::kScopeConversation);
  // Opening already made a run with the empty text, which took a request id though it sent
  // nothing.
  const std::uint64_t empty_run = desktop().search->request_id;
  EXPECT_FALSE(desktop().search->running);  // an empty query asks for nothing

  type("hello");
  const std::uint64_t first = desktop().search->request_id;
  EXPECT_GT(first, empty_run);
  EXPECT_TRUE(desktop().search->running);
  ASSERT_TRUE(client::native::testing::eventually([&] { return searches().size() == 1; }));
  EXPECT_EQ(searches()[0].query, "hello");
  EXPECT_EQ(searches()[0].token, first);
  EXPECT_EQ(searches()[0].conversation_key, "channel:0");

  type("hello");  // the same query again
  EXPECT_EQ(desktop().search->request_id, first);

  desktop().search->scope = client::search::kScopeAllServers;
  run([](state::Desktop& d, auto& cx) { run_search(d, cx); });
  // Exactly one more than before: the repeated "hello" was skipped before it could take an id.
  EXPECT_EQ(desktop().search->request_id, first + 1);
  ASSERT_TRUE(client::native::testing::eventually([&] { return searches().size() == 2; }));
  EXPECT_EQ(searches()[1].conversation_key, std::nullopt);

  // A made-up hit shows that the next run empties the list. The blanks differ from "hello", so
  // they do start a run, but one with nothing to ask for.
  desktop().search->hits.push_back({});
  type("   ");
  EXPECT_TRUE(desktop().search->hits.empty());
  EXPECT_FALSE(desktop().search->running);
  // That no request comes cannot be waited for, so a wrong one gets 50 ms to show up before the
  // count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(searches().size(), 2u);
}

TEST_F(Search, ARefusedSearchRunsAgainWithTheSameText) {
  open(false);
  std::optional<client::native::ClientHandle> handle = std::move(desktop().client_handle);
  // Moving from an optional leaves it engaged, so it must be reset for run_search to see that
  // there is no handle.
  desktop().client_handle.reset();
  type("hello");
  ASSERT_TRUE(desktop().search->error);
  EXPECT_FALSE(desktop().search->running);

  desktop().client_handle = std::move(handle);
  // This works because the refusal cleared `last`; otherwise the unchanged text would count as
  // already run.
  run([](state::Desktop& d, auto& cx) { run_search(d, cx); });  // Enter, the text unchanged
  EXPECT_FALSE(desktop().search->error);
  EXPECT_TRUE(desktop().search->running);
  ASSERT_TRUE(client::native::testing::eventually([&] { return searches().size() == 1; }));
  EXPECT_EQ(searches()[0].query, "hello");
}

TEST_F(Search, OpeningAgainKeepsTheQueryAndSelectsAllOfIt) {
  open(false);
  type("old");
  const auto selection = [&] { return desktop().search->input.read(h_.app()).model().selection(); };
  EXPECT_TRUE(selection().empty());
  run([&](state::Desktop& d, auto& cx) { open_search(d, true, window(), cx); });
  EXPECT_EQ(desktop().search->input.read(h_.app()).text(), "old");
  // The whole of "old", three characters from 0 to 3, although the scope changed with the second
  // opening.
  EXPECT_EQ(selection(), (ui::TextRange{0, 3}));
}

TEST_F(Search, AnOpenedHitInTheOpenConversationIsHighlightedFor2500ms) {
  auto& e = open(true);
  EXPECT_EQ(desktop().search->scope, client::search::kScopeAllServers);
  model::MessageRow row;
  row.seq = 5;
  row.message_id = 5;
  // The row's own local id is 77, so finding the message under 5 shows that the highlight goes by
  // the row's message id.
  row.local_id = 77;
  e.find_conversation(0)->rows.push_back(row);
  client::search::SearchResultRow hit;
  hit.server_id = e.id;
  hit.conversation_key = "channel:0";
  hit.local_id = 5;
  desktop().search->hits.push_back(hit);
  run([this](state::Desktop& d, auto& cx) { open_search_result(d, 0, window(), cx); });
  EXPECT_TRUE(desktop().search->hit_opened);
  ASSERT_TRUE(desktop().search_highlight);
  EXPECT_EQ(desktop().search_highlight->message, 5u);
  // One millisecond on either side of the limit: the highlight is there at 2499 ms and gone at
  // 2500 ms.
  h_.advance_clock(2'499ms);
  EXPECT_TRUE(desktop().search_highlight);
  h_.advance_clock(1ms);
  EXPECT_FALSE(desktop().search_highlight);

  // A hit whose conversation the server no longer has: the server's status says so.
  desktop().search->hits[0].conversation_key = "channel:9";
  run([this](state::Desktop& d, auto& cx) { open_search_result(d, 0, window(), cx); });
  EXPECT_EQ(e.status, std::string(client::search::kChannelGone));
}

TEST_F(Search, AHitOfTheServersHistoryIsHighlightedAndScrolledToByItsSequenceNumber) {
  auto& e = open(false);
  e.history = true;
  e.find_conversation(0)->server_conversation_id.emplace();
  model::MessageRow row;
  row.seq = 40;
  row.message_id = 40;  // as the server's history addresses it
  row.local_id = 3;
  e.find_conversation(0)->rows.push_back(row);
  client::search::SearchResultRow hit;
  hit.server_id = e.id;
  hit.conversation_key = "channel:0";
  // It differs from the sequence number on purpose: a target of 7 would mean that the local id was
  // used where the server's number must win.
  hit.local_id = 7;  // the local history's own id of the hit
  hit.seq = 40;
  desktop().search->hits.push_back(hit);
  run([this](state::Desktop& d, auto& cx) { open_search_result(d, 0, window(), cx); });
  ASSERT_TRUE(desktop().search_highlight);
  EXPECT_EQ(desktop().search_highlight->message, 40u);
  const view::TimelineTarget& target = desktop().conversation_pane.timeline->target;
  EXPECT_EQ(target.kind, view::TimelineTarget::Kind::ServerMessage);
  EXPECT_EQ(target.server_id, 40u);
}

TEST_F(Search, AHitOfAnEarlierLocalConversationWithAPersonOnlineOpensThatConversation) {
  // On a history server a registered person's conversation is the server's; the hit lies in the
  // local one that an earlier connection kept under their certificate hash.
  auto& e = open(true);
  e.history = true;
  e.capabilities = {"history/1"};
  e.users[1].registered_id = 5;
  e.users[2] = testing::user(2, "ann");
  e.users[2].registered_id = 42;
  e.users[2].hash = std::string(40, 'a');
  client::search::SearchResultRow hit;
  hit.server_id = e.id;
  // The key is built from the same 40 characters as the hash of user 2, which is how the hit is
  // matched to the person online.
  hit.conversation_key = "direct:" + std::string(40, 'a');
  hit.local_id = 9;
  desktop().search->hits.push_back(hit);
  run([this](state::Desktop& d, auto& cx) { open_search_result(d, 0, window(), cx); });
  EXPECT_NE(e.status, std::string(client::search::kPersonOffline));
  const auto* opened = e.find_conversation(client().selected_conversation);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->key, hit.conversation_key);
  EXPECT_EQ(client().selected_server, e.id);
  ASSERT_TRUE(desktop().search->highlight_target);
  // The hit has no sequence number, so its local id 9 becomes the highlighted message.
  EXPECT_EQ(desktop().search->highlight_target->message, 9u);
}

}  // namespace
}  // namespace marvek::desktop::search
