/*
 * Checks the waits of file transfer by moving the harness clock by hand and looking at what has
 * happened on each side of a deadline. The fixture replaces offer_files with a recorder, so an
 * offer ends up in offers_ with its target, its files and the time it was made. The expected times
 * follow from kOfferPollInterval and kOfferPolls: the first poll is 500 ms after the spawn and the
 * last, the 240th, at 120 s. The tests of the save dialog, the notice timer and the transfer
 * updates record through the callbacks in transfer_tasks.calls instead.
 */
#include "transfer/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/events/dispatch.hpp"
#include "handlers/dialog_frames.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "state/notices.hpp"

namespace marvek::desktop::transfer {
namespace {

namespace model = client::client;

using namespace std::chrono_literals;
using desktop::testing::Connection;

class TransferTasksTest : public desktop::testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    run([this](state::Desktop& d, auto&) {
      // While this hook is set, an offer goes to the recorder. The test of the refusal sets it
      // back to null to reach the refusal inside offer_files itself.
      d.calls.offer_files = [this](state::Desktop&, const attachments::Target& target,
                                   std::vector<OfferedFile>&& files, auto& cx) {
        // The time comes from the app's clock, which the tests advance, so the difference between
        // two instants is exact.
        offers_.push_back({target, files, cx.app().now()});
      };
    });
  }
  struct Offer {
    attachments::Target target;
    std::vector<OfferedFile> files;
    ui::Instant at;
  };
  std::vector<Offer> offers_;

  // A selected saved server with a channel 5, `conversation` open.
  model::ServerEntry& selected_server(Connection state, std::int32_t conversation) {
    // With conversation 5 the Lobby is open, with 0 the root. The own user is not moved by this
    // helper, so a test has to put it in channel 5 before offers can be taken there.
    auto& e = add(uid('1'), state);
    channel(e, 5, 0, "Lobby");
    client().selected_server = e.id;
    client().selected_conversation = conversation;
    return e;
  }
  void spawn(std::vector<std::filesystem::path> paths) {
    run([&](state::Desktop& d, auto& cx) { spawn_command_line_offers(d, std::move(paths), cx); });
  }
  // Saved server 0 connected, its root open with the own user in it: ready for offers made
  // without a link. Then the start-up link opens as the start-up opens it.
  void start_with_link(const core::connect::ConnectTarget& link) {
    auto& zero = add(uid('1'));
    run([](state::Desktop& d, auto& cx) { state::select_server_row(d, 0, cx); });
    EXPECT_EQ(client().selected_server, zero.id);
    run([&](state::Desktop& d, auto& cx) {
      d.startup_link.emplace();
      state::open_server_link(d, link, window(), cx);
    });
  }
  void type_in_dialog(ui::Entity<ui::kit::TextField> field, std::string_view text) {
    field.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }
  // The link names no user, so opening it leaves the server dialog waiting and a test has to type
  // one before it saves. Its path leads to "Lobby", the name the test later gives to channel 5 on
  // the new server.
  static core::connect::ConnectTarget link_to_new_host() {
    core::connect::ConnectTarget link;
    link.host = "new.example";
    link.port = 64738;
    link.channel_path = {"Lobby"};
    return link;
  }
};

TEST_F(TransferTasksTest, WithoutAStartupLinkTheSelectedChannelGetsTheOfferAtTheFirstPoll) {
  auto& e = selected_server(Connection::Connected, 5);
  e.users[1] = model::testing::user(1, "me", 5);
  spawn({"/tmp/a.txt"});
  // The task waits a whole interval before it looks for the first time: the target is ready at the
  // spawn, yet nothing is offered at 499 ms.
  h_.advance_clock(499ms);
  EXPECT_TRUE(offers_.empty());
  h_.advance_clock(1ms);
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_EQ(offers_[0].target, (attachments::Target{e.id, 5}));
  // Another twenty intervals pass, in which a task that went on polling would offer the same file
  // again.
  h_.advance_clock(10s);
  EXPECT_EQ(offers_.size(), 1u);
}

TEST_F(TransferTasksTest, AChannelOpenedAfterConnectingGetsTheOffersAtTheNextPollInOrder) {
  auto& e = selected_server(Connection::Connecting, 0);
  const ui::Instant start = h_.app().now();
  spawn({"/tmp/a.txt", "/tmp/b.txt"});
  // The poll at exactly 3 s still finds the server connecting. The next is due at 3.5 s, and the
  // changes below all fall between the two.
  h_.advance_clock(3s);
  EXPECT_TRUE(offers_.empty());
  e.connection = Connection::Connected;
  e.own_session = 1;
  e.users[1] = model::testing::user(1, "me", 5);  // not in the open root channel
  h_.advance_clock(200ms);
  EXPECT_TRUE(offers_.empty());
  client().selected_conversation = 5;  // the start-up link opens the own user's channel
  h_.advance_clock(200ms);
  EXPECT_TRUE(offers_.empty());
  h_.advance_clock(100ms);
  ASSERT_EQ(offers_.size(), 1u);
  // The target became ready at 3.2 s, but the offer is made at 3.5 s: readiness is noticed at a
  // poll, not when the state changes.
  EXPECT_EQ(offers_[0].at - start, 3'500ms);
  EXPECT_EQ(offers_[0].target, (attachments::Target{e.id, 5}));
  EXPECT_EQ(offers_[0].files, (std::vector<OfferedFile>{{"a.txt", "/tmp/a.txt", false},
                                                        {"b.txt", "/tmp/b.txt", false}}));
  h_.advance_clock(10s);
  EXPECT_EQ(offers_.size(), 1u);
}

TEST_F(TransferTasksTest, AfterTwoHundredFortyPollsTheOfferIsMadeAndRefused) {
  selected_server(Connection::Connecting, 5);
  desktop().calls.offer_files = nullptr;  // the refusal of the offer itself
  spawn({"/tmp/a.txt"});
  // 119.5 s is poll 239 of 240. The server is still connecting, so the task keeps waiting and must
  // not have reported anything yet.
  h_.advance_clock(119'500ms);
  EXPECT_FALSE(desktop().status_message);
  // Poll 240, at 120 s, ends the wait. The offer is then made although the target is not ready,
  // and offer_files says why it refuses.
  h_.advance_clock(500ms);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, kConnectBeforeOffering);
}

TEST_F(TransferTasksTest, AfterTheLastPollTheSelectionDecides) {
  struct Case {
    const char* name;
    bool selected;
    std::size_t offers;
  };
  for (const Case c : {Case{"no server selected: dropped silently", false, 0},
                       Case{"own user elsewhere: offered anyway", true, 1}}) {
    SCOPED_TRACE(c.name);
    // The cases share one desktop and one clock. The task of the case before has ended with its
    // last poll, so it cannot add an offer to this one.
    client().servers.clear();
    offers_.clear();
    auto& e = selected_server(Connection::Connected, 5);  // the own user stays in channel 0
    if (!c.selected) client().selected_server.reset();
    // Both paths go into a single call, so the case that offers expects one entry in offers_, not
    // two.
    spawn({"/tmp/a.txt", "/"});
    h_.advance_clock(119'500ms);
    EXPECT_TRUE(offers_.empty());
    h_.advance_clock(500ms);
    ASSERT_EQ(offers_.size(), c.offers);
    if (c.offers == 1) {
      EXPECT_EQ(offers_[0].target, (attachments::Target{e.id, 5}));
    }
    EXPECT_FALSE(desktop().status_message);
  }
}

TEST_F(TransferTasksTest, WithAStartupLinkOnlyTheLinksChannelGetsTheOffers) {
  start_with_link(link_to_new_host());
  ASSERT_TRUE(desktop().server_dialog);  // the host is not saved
  spawn({"/tmp/a.txt"});
  // Twenty polls pass with server 0 selected, connected and its root open with the own user in it.
  // Without a link the first of them would have made the offer.
  h_.advance_clock(10s);
  EXPECT_TRUE(offers_.empty()) << "server 0's root is not where the link leads";

  // The link's dialog is saved: its server is added, selected and connects.
  type_in_dialog(desktop().server_dialog->username_input, "me");
  run([](state::Desktop& d, auto& cx) { state::save_server_dialog(d, cx); });
  ASSERT_EQ(client().servers.size(), 2u);
  // The new server may stand before or after the old one, so its row is looked up by host and not
  // assumed.
  const std::size_t row = client().servers[0].bookmark.host == "new.example" ? 0 : 1;
  // The id is copied because it is what the target of an offer carries, and it does not depend on
  // the row or on which server is selected.
  const std::string id = client().servers[row].id;
  EXPECT_EQ(client().selected_server, id);
  {
    auto& e = client().servers[row];
    channel(e, 5, 0, "Lobby");
    e.connection = Connection::Connected;
    e.own_session = 1;
    e.users[1] = model::testing::user(1, "me");  // in the root, where the server puts it
  }
  // Each wait of 1 s covers two polls. The whole test up to the offer takes 13.5 s, far below the
  // 120 s limit, so the offer comes from readiness and not from the last poll.
  h_.advance_clock(1s);
  EXPECT_TRUE(offers_.empty()) << "the link's channel is still to be joined";
  // As at the synchronisation: the path is followed and its channel waits for the next frame.
  run([&](state::Desktop& d, auto& cx) {
    model::join_pending_channel_path(d.client, row);
    state::drain_connection_notices(d, cx);
  });
  ASSERT_TRUE(desktop().pending_open_conversation);
  h_.advance_clock(1s);
  EXPECT_TRUE(offers_.empty()) << "the link's channel is not open yet";
  run([&](state::Desktop& d, auto& cx) {
    // The test plays the part of the next frame: it takes the waiting conversation away and opens
    // channel 5 itself.
    d.pending_open_conversation.reset();
    state::open_conversation(d, row, 5, cx);
  });
  h_.advance_clock(1s);
  EXPECT_TRUE(offers_.empty()) << "the own user has not arrived in it";

  // The user looks at server 0 again meanwhile: the offers still go where the link led.
  run([&](state::Desktop& d, auto& cx) { state::select_server_row(d, row == 0 ? 1 : 0, cx); });
  // The last condition is met while the other server is selected. The target checked below must
  // therefore come from the link and not from the selection.
  client().servers[row].users[1] = model::testing::user(1, "me", 5);
  h_.advance_clock(500ms);
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_EQ(offers_[0].target, (attachments::Target{id, 5}));
  h_.advance_clock(10s);
  EXPECT_EQ(offers_.size(), 1u);
}

TEST_F(TransferTasksTest, AStartupLinkThatOpensNothingDropsTheOffersWithAStatusLine) {
  enum class Then { Nothing, Cancel, SaveAnotherAddress };
  struct Case {
    const char* name;
    bool refused;
    Then then;
    // Counted from the spawn: 500 ms is the first poll, for links already known to open nothing,
    // and 120 s the last, for a dialog that nobody has answered.
    ui::Duration dropped_after;
  };
  for (const Case c : {
           Case{"refused link", true, Then::Nothing, 500ms},
           Case{"dialog cancelled", false, Then::Cancel, 500ms},
           Case{"dialog saved for another address", false, Then::SaveAnotherAddress, 500ms},
           Case{"dialog still open after the last poll", false, Then::Nothing, 120s},
       }) {
    SCOPED_TRACE(c.name);
    client().servers.clear();
    desktop().server_dialog.reset();
    desktop().status_message.reset();
    offers_.clear();
    core::connect::ConnectTarget link = link_to_new_host();
    // With a user name given the link does not stop at the dialog, so port 0 is refused at once.
    // The assertion after start_with_link checks that no dialog was left open.
    if (c.refused) {
      link.username = "me";
      link.port = 0;  // no server can be added for it
    }
    start_with_link(link);
    ASSERT_EQ(!desktop().server_dialog, c.refused);
    spawn({"/tmp/a.txt"});
    // Cancelling or saving happens at 100 ms, ahead of the first poll, so that poll already sees
    // the outcome.
    h_.advance_clock(100ms);
    if (c.then == Then::Cancel) handlers::cancel_server_form(desktop());
    if (c.then == Then::SaveAnotherAddress) {
      type_in_dialog(desktop().server_dialog->address_input, "other.example");
      type_in_dialog(desktop().server_dialog->username_input, "me");
      run([](state::Desktop& d, auto& cx) { state::save_server_dialog(d, cx); });
      ASSERT_FALSE(desktop().server_dialog);
    }
    // Goes to 1 ms before the drop. For 500 ms that is 100 + 399 = 499 ms since the spawn, and the
    // step of 1 ms further down lands on the poll.
    h_.advance_clock(c.dropped_after - 100ms - 1ms);
    // The new line is added below a status that is already shown. For a refused link the reason
    // has to stay readable above it, hence the line break in the expected text.
    const std::string before =
        desktop().status_message ? desktop().status_message->text + "\n" : std::string();
    EXPECT_EQ(before.find(kStartupLinkOpenedNothing), std::string::npos);
    if (c.refused) {
      EXPECT_FALSE(before.empty()) << "a refused link says why";
    }
    h_.advance_clock(1ms);
    ASSERT_TRUE(desktop().status_message);
    EXPECT_EQ(desktop().status_message->text, before + std::string(kStartupLinkOpenedNothing));
    // Runs well past the 240th poll, so an offer that was merely postponed would show up here.
    h_.advance_clock(200s);
    EXPECT_TRUE(offers_.empty());
  }
}

TEST_F(TransferTasksTest, SaveDialogOutcomes) {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> saves;
  desktop().transfer_tasks.calls.continue_save = [&](state::Desktop&, std::filesystem::path p,
                                                     std::uint64_t id) {
    saves.emplace_back(std::move(p), id);
  };
  struct Case {
    const char* name;
    SaveAnswer answer;
    std::size_t saves;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"path", save_answer::Chosen{"/home/u/Downloads/a.txt"}, 1, std::nullopt},
      {"closed", save_answer::Closed{}, 0, std::nullopt},
      {"no answer", save_answer::NoAnswer{}, 0, std::nullopt},
      {"error", save_answer::Failed{"no portal"}, 0, "Cannot ask where to save: no portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saves.clear();
    desktop().status_message.reset();
    run([&](state::Desktop& d, auto& cx) { apply_save_path(d, c.answer, 7, cx); });
    EXPECT_EQ(saves.size(), c.saves);
    EXPECT_EQ(
        desktop().status_message ? std::optional(desktop().status_message->text) : std::nullopt,
        c.status);
  }
  // Three results that save nothing are kept apart: no answer arrived at all, the dialog was
  // closed without a path, and the dialog failed with an error. Only the last leaves a status
  // text.
  EXPECT_EQ(save_answer_of(std::nullopt), SaveAnswer(save_answer::NoAnswer{}));
  EXPECT_EQ(save_answer_of(ui::PickedPath{std::nullopt, std::nullopt}),
            SaveAnswer(save_answer::Closed{}));
  EXPECT_EQ(save_answer_of(ui::PickedPath{std::nullopt, "no portal"}),
            SaveAnswer(save_answer::Failed{"no portal"}));

  // Through the dialog: the name is made safe; a dropped dialog changes nothing.
  run([](state::Desktop& d, auto& cx) { choose_save_path(d, 9, "../a b?.txt", "/dl", cx); });
  ASSERT_EQ(h_.platform().save_prompts().size(), 1u);
  EXPECT_EQ(h_.platform().save_prompts()[0].options.directory, "/dl");
  // Compared with safe_file_name itself, so this test checks that the rule is applied and leaves
  // the rule's details to that function.
  EXPECT_EQ(h_.platform().save_prompts()[0].options.suggested_name,
            core::message_text::safe_file_name("../a b?.txt"));
  ASSERT_TRUE(h_.platform().answer_save_prompt("/dl/x.txt"));
  // The answer is handled by a waiting task, so nothing is saved until the executor has run.
  h_.run_until_parked();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0], (std::pair<std::filesystem::path, std::uint64_t>{"/dl/x.txt", 9}));

  // A dialog that cannot be shown says why in the status line and saves nothing.
  run([](state::Desktop& d, auto& cx) { choose_save_path(d, 9, "b.txt", "/dl", cx); });
  ASSERT_TRUE(h_.platform().fail_save_prompt("cannot connect to the session bus"));
  h_.run_until_parked();
  // Still the one save from the dialog before, as saves is not cleared in between.
  EXPECT_EQ(saves.size(), 1u);
  ASSERT_TRUE(desktop().status_message);
  // The last case of the loop left its own error in the status line, so the whole text is
  // compared: the new reason must stand there alone.
  EXPECT_EQ(desktop().status_message->text,
            "Cannot ask where to save: cannot connect to the session bus");
}

TEST_F(TransferTasksTest, OneNoticeTimerAtATime) {
  int fired = 0;
  desktop().transfer_tasks.calls.post_offer_notices = [&](state::Desktop&) { ++fired; };
  run([](state::Desktop& d, auto& cx) {
    schedule_offer_notices(d, 2s, cx);
    schedule_offer_notices(d, 1s, cx);  // the slot is taken
  });
  // The second request asked for 1 s. Nothing has fired at 1.5 s, so it neither started a timer of
  // its own nor shortened the first, which fires at 2 s.
  h_.advance_clock(1'500ms);
  EXPECT_EQ(fired, 0);
  h_.advance_clock(500ms);
  EXPECT_EQ(fired, 1);
  // The slot must be empty again once the timer has fired, or each later request would find it
  // taken and no more notices would be posted.
  EXPECT_FALSE(desktop().transfer_tasks.offer_notice_timer.valid());
  // A delay of zero needs no clock step, but the callback still waits for the executor to run.
  run([](state::Desktop& d, auto& cx) { schedule_offer_notices(d, 0s, cx); });
  h_.run_until_parked();
  EXPECT_EQ(fired, 2);
  h_.advance_clock(10s);
  EXPECT_EQ(fired, 2);
}

TEST_F(TransferTasksTest, UpdatesAreAppliedInOrderUntilTheChannelCloses) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> applied;
  desktop().transfer_tasks.calls.apply_transfer_update = [&](state::Desktop&, std::uint64_t id,
                                                             TransferUpdate u) {
    applied.emplace_back(id, u.done);
  };
  // The capacity of 32 exceeds the ten updates, so every try_send succeeds although no task is
  // receiving yet.
  auto ch = sync::channel<TransferUpdate>(kOfferUpdateCapacity);
  auto rx = std::move(ch.second);
  {
    auto tx = std::move(ch.first);  // dropped at the end of the block: the runtime task ended
    for (std::uint64_t i = 1; i <= 10; ++i) ASSERT_TRUE(tx.try_send(TransferUpdate{1, i, 10, {}}));
  }
  // The sender is already gone when the task starts. The updates still buffered must all be
  // applied before the closed channel ends the task.
  run([&](state::Desktop& d, auto& cx) { spawn_entry_task(d, 4, std::move(rx), cx); });
  h_.run_until_parked();
  ASSERT_EQ(applied.size(), 10u);
  for (std::uint64_t i = 0; i < 10; ++i)
    EXPECT_EQ(applied[i], (std::pair<std::uint64_t, std::uint64_t>{4, i + 1}));
}

TEST(CommandLineRecords, NamesComeFromTheLastNormalComponent) {
  // A path without a usable last component, such as "/" or "x/..", keeps its place in the list
  // with an empty name. It is not dropped here.
  EXPECT_EQ(command_line_records({"/tmp/a.txt", "/", "rel/b", "x/.."}),
            (std::vector<OfferedFile>{{"a.txt", "/tmp/a.txt", false},
                                      {"", "/", false},
                                      {"b", "rel/b", false},
                                      {"", "x/..", false}}));
  // The byte 0xFF is never valid in UTF-8, so the name gets the replacement character U+FFFD,
  // which is EF BF BD in UTF-8.
  EXPECT_EQ(command_line_records({"/tmp/\xff.txt"})[0].name, "\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace marvek::desktop::transfer
