/*
 * Exercises offering files to a conversation: which endpoints are used, how an offer is announced,
 * served, stopped and withdrawn, and what becomes of a file that cannot be offered. Small
 * functions are called directly, the relay-only switch runs on entries built by hand, and the rest
 * drives the desktop's calls and then pumps until effects of the worker or the server connection
 * show. Offer entries are updated in place while pumping, so tests hold references to them and
 * read new values through those. Notices are paced by the test clock, so later announcements need
 * it advanced first.
 */
#include "transfer/offers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "client/chat/sending.hpp"
#include "client/conversation/conversation.hpp"
#include "core/message_text.hpp"
#include "jobs/file_jobs.hpp"
#include "transfer/tasks.hpp"
#include "transfer/test_support.hpp"
#include "view/transfer/offer_card.hpp"

namespace marvek::desktop::transfer {
namespace {

namespace fs = std::filesystem;
namespace conn = session::connection;
using namespace std::chrono_literals;
using session::workers::Child;
using desktop::testing::Connection;

TEST(WormholeEndpoints, TheEnvironmentOverridesTheSettingsAndAllowsOnlyTheRelay) {
  struct Case {
    // An unset variable (nullopt) and one set to the empty string are separate inputs that must
    // give the same result.
    std::optional<std::string> rendezvous, relay;
    bool relay_only;
    TransferEndpoints want;
  };
  const std::string r(session::settings::kDefaultRendezvous);
  const std::string t(session::settings::kDefaultRelay);
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, {r, t, true}},
      {std::nullopt, std::nullopt, true, {r, t, false}},
      {std::nullopt, "", false, {r, t, true}},  // empty counts as unset
      {"ws://h:1/v1", std::nullopt, false, {"ws://h:1/v1", t, false}},
      {std::nullopt, "tcp://h:2", false, {r, "tcp://h:2", false}},
      {"\xff", std::nullopt, false, {r, t, true}},  // not text
  };
  for (const Case& c : cases) {
    sandbox::OverlayHost host;
    // Absent values are unset explicitly, so a case does not depend on what the host starts with.
    if (c.rendezvous)
      host.set_env(kRendezvousVariable, *c.rendezvous);
    else
      host.unset_env(kRendezvousVariable);
    if (c.relay)
      host.set_env(kRelayVariable, *c.relay);
    else
      host.unset_env(kRelayVariable);
    session::settings::ClientSettings settings;
    settings.relay_only = c.relay_only;
    EXPECT_EQ(wormhole_endpoints(settings, host), c.want);
  }
}

TEST(ShortUrl, DropsTheSchemeTheSpaceAndTrailingSlashes) {
  EXPECT_EQ(short_url("  https://example.org/a// "), "example.org/a");
  EXPECT_EQ(short_url("http://x/"), "x");
  EXPECT_EQ(short_url("ftp://x"), "ftp://x");
  EXPECT_EQ(short_url(" / "), "");
}

// Switching relay-only on, with entries made by hand: the fixture's workers run relayed only.
using RelayOnlyStop = desktop::testing::DesktopFixture;

TEST_F(RelayOnlyStop, StopsOnlyTheRunningTransfersThatMayConnectDirectly) {
  namespace dl = compose::download;
  // Fills d.calls, through which the stop is requested further down.
  run([&](state::Desktop& d, auto&) { install_transfers(d.calls); });
  const auto entries = transfer_entries(desktop());
  ASSERT_TRUE(entries);
  // Offer 1 is direct and running, the one to be stopped; 2 is relayed; 3 is direct but had
  // already ended.
  for (const auto& [id, direct, ended] : {std::tuple{1, true, false}, std::tuple{2, false, false},
                                          std::tuple{3, true, true}}) {
    compose::OfferEntry o;
    o.id = id;
    o.direct = direct;
    o.ended = ended;
    entries->offers.push_back(std::move(o));
  }
  // The first two are direct and still starting or receiving, so they must stop. The third is
  // relayed, and the fourth is direct but already saving, so both must be left alone.
  const std::vector<std::pair<bool, compose::DownloadState>> downloads = {
      {true, dl::Receiving{1, 2}}, {true, dl::Starting{}}, {false, dl::Receiving{1, 2}},
      {true, dl::Saving{}}};
  // Keeps the worker's end of each control channel, in the same order as the downloads, so that
  // index i below names the same transfer in both lists.
  std::vector<compose::ControlReceiver> controls;
  for (const auto& [direct, state] : downloads) {
    compose::DownloadEntry e;
    // Gives ids 4 to 7, following the offers' 1 to 3.
    e.id = 4 + entries->downloads.size();
    e.direct = direct;
    e.state = state;
    auto [tx, rx] =
        sync::channel<ipc::transfer::TransferRequest>(compose::kTransferControlCapacity);
    e.control = std::move(tx);
    controls.push_back(std::move(rx));
    entries->downloads.push_back(std::move(e));
  }
  run([&](state::Desktop& d, auto& cx) { d.calls.stop_relay_only_transfers(d, cx); });

  const auto& o = entries->offers;
  EXPECT_TRUE(o[0].ended && o[0].stopped_for_relay_only);
  EXPECT_EQ(own_offer_status(o[0]), kStoppedForRelayOnly);
  EXPECT_FALSE(o[1].ended);
  // An offer that had ended before the switch keeps its ordinary status; it must not be relabelled
  // as stopped by relay-only.
  EXPECT_TRUE(o[2].ended);
  EXPECT_FALSE(o[2].stopped_for_relay_only);
  EXPECT_EQ(own_offer_status(o[2]), kNoLongerAvailable);
  // A stopped download's worker is told to stop; its state is left to what the worker sends.
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    SCOPED_TRACE(i);
    const bool stopped = i < 2;
    EXPECT_EQ(entries->downloads[i].state, downloads[i].second);
    // Stopping also gives up the sender, so the entry has nothing left to send a second request
    // through.
    EXPECT_EQ(entries->downloads[i].control.has_value(), !stopped);
    // Does not wait: the request has to be in the channel by the time the stop call has returned.
    auto sent = controls[i].try_recv();
    if (stopped) {
      EXPECT_EQ(sent, ipc::transfer::TransferRequest(ipc::transfer::request::Stop{}));
    } else {
      EXPECT_FALSE(sent);
    }
  }
}

// Offers through the real transfer worker and the real mailbox server and relay on loopback;
// the server connection records the announcements it is given.
class Offers : public testing::TransferFixture {
 protected:
  void offer(std::vector<OfferedFile> files) {
    run([&](state::Desktop& d, auto& cx) {
      d.calls.offer_files(d, {server_, 5}, std::move(files), cx);
    });
  }
  // Collects the first part of each rich message sent to this server, in sending order. Messages
  // sent as plain text are not counted, which the test of the HTML limit relies on.
  std::vector<std::string> announcements() {
    std::vector<std::string> out;
    for (const auto& [id, m] : taken<conn::command::SendRichMessage>()) {
      if (id == server_ && !m.parts.empty()) out.push_back(m.parts[0]);
    }
    return out;
  }
  // Builds the text an announcement of this offer should have; without a code it is the
  // withdrawal.
  std::string html(const compose::OfferEntry& o, std::optional<std::string> code) {
    return core::message_text::offer_text({o.name, std::move(code), o.rendezvous, o.size}).html;
  }
  client::client::ServerEntry& server() { return *client().servers.begin(); }
};

// Follows two good files among two bad ones through the whole life of an offer: refusal,
// announcement, one reception, a new code, withdrawal and the cleanup of a staged copy.
TEST_F(Offers, EachFileIsOfferedAnnouncedInTurnReceivedAndWithdrawn) {
  const fs::path a = file("a.txt", "alpha bytes");
  const fs::path folder = root_.path() / "folder";
  fs::create_directories(folder);
  // A staged copy, as a prepared original is.
  const fs::path staging = desktop().profile.dirs.state / std::string(attachments::kStagingFolder);
  fs::create_directories(staging);
  const fs::path b = staging / "1-4";
  std::ofstream(b) << "beta";
  // Only the path is made, no file, so reading it has to fail.
  const fs::path gone = root_.path() / "gone.txt";
  // A missing file's text was replaced by the folder's after it.
  offer({{"a.txt", a, false},
         {"gone.txt", gone, false},
         {"folder", folder, false},
         {"b.txt", b, true}});
  // Both refusals must be in the one status line, joined by " · " in the order of the files.
  ASSERT_TRUE(server().status);
  EXPECT_TRUE(server().status->starts_with("Cannot read " + gone.string() + ": "))
      << *server().status;
  EXPECT_TRUE(server().status->ends_with(std::string(" · ") + std::string(kOnlyFiles)));
  // Refused files take neither an entry nor an id, so b.txt, fourth in the list, gets id 2.
  ASSERT_EQ(entries_->offers.size(), 2u);
  // These references point into the vector and stay valid because no offer is added after this.
  const auto& first = entries_->offers[0];
  const auto& second = entries_->offers[1];
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  // "alpha bytes" is 11 bytes long.
  EXPECT_EQ(first.size, 11u);
  EXPECT_EQ(first.rendezvous, peers_.rendezvous());
  EXPECT_FALSE(first.direct);

  ASSERT_TRUE(pump_until([&] { return first.code && second.code; }));
  // The first code is announced at once, the second 2 s after it.
  ASSERT_TRUE(pump_until([&] { return announcements().size() == 1; }));
  // Both codes are known by now, so it is the clock, not yet advanced, that holds the second
  // announcement back.
  EXPECT_EQ(announcements().size(), 1u);
  h_.advance_clock(2s);
  ASSERT_TRUE(pump_until([&] { return announcements().size() == 2; }));
  const std::vector<std::string> sent = announcements();
  EXPECT_TRUE(first.announced && second.announced);
  // Searched for rather than compared by position, as either worker may have got its code first.
  EXPECT_NE(std::find(sent.begin(), sent.end(), html(first, first.codes[0])), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), html(second, second.codes[0])), sent.end());

  const fs::path out = root_.path() / "got-a.txt";
  // Runs the command-line receiver as a separate process with the announced code, so the bytes
  // really cross the loopback servers.
  Child receiver(
      peers_.cli({"receive", "--accept-file", "--no-listen", "-o", out.string(), first.codes[0]}),
      root_.path() / "receiver.log", root_.path());
  // On a timeout the receiver's log is printed, as the cause may lie in that process.
  ASSERT_TRUE(pump_until([&] { return first.completed == 1; }))
      << session::workers::read_file(root_.path() / "receiver.log");
  EXPECT_EQ(receiver.wait(), 0);
  EXPECT_EQ(session::workers::read_file(out), "alpha bytes");
  EXPECT_TRUE(first.receivers.empty());
  // The worker serves the next receiver under a new code, announced in its turn.
  ASSERT_TRUE(pump_until([&] { return first.codes.size() >= 2; }));

  run([&](state::Desktop& d, auto& cx) { compose::stop_transfer(d, *entries_, 1, cx); });
  EXPECT_TRUE(first.ended);
  // Leaves room for notices queued earlier, such as the one for the new code; the withdrawal must
  // be the last to go out.
  h_.advance_clock(10s);
  ASSERT_TRUE(pump_until([&] {
    return !announcements().empty() && announcements().back() == html(first, std::nullopt);
  }));
  // Stopping again finds nothing to do.
  const std::size_t before = announcements().size();
  run([&](state::Desktop& d, auto& cx) { compose::stop_transfer(d, *entries_, 1, cx); });
  h_.advance_clock(10s);
  h_.run_until_parked();
  EXPECT_EQ(announcements().size(), before);
  // An offered staged copy goes with its offer's task.
  EXPECT_TRUE(fs::exists(b));
  // Stopping the first offer left b.txt's copy in place; only the end of its own offer removes it,
  // and that may come after the call returns.
  run([&](state::Desktop& d, auto& cx) { compose::stop_transfer(d, *entries_, 2, cx); });
  EXPECT_TRUE(pump_until([&] { return !fs::exists(b); }));
}

// A withdrawal for a direct conversation whose peer is away waits for them, and holds back no
// notice bound elsewhere.
TEST_F(Offers, ANoticeWhosePeerIsAwayHoldsBackNoOther) {
  // Adds ann's conversation under id -1 but leaves her out of the server's users, which is what
  // makes her away.
  run([](state::Desktop& d, auto&) {
    auto& s = d.client.servers.front();
    s.conversations.push_back(client::conversation::new_direct(
        "ann", client::client::ConversationTarget::user(9), "direct:ann-hash", -1));
    s.conversations.back().peer = desktop::testing::user(9, "ann");
    s.conversations.back().peer->hash = "ann-hash";
  });
  for (const auto& [id, conversation] : {std::pair{21u, -1}, std::pair{22u, 5}}) {
    // Both offers are ended and were announced, so the notice due for each is a withdrawal.
    compose::OfferEntry o;
    o.id = id;
    o.name = "f" + std::to_string(id);
    o.conversation = {server_, conversation};
    o.ended = true;
    o.announced = true;
    entries_->offers.push_back(std::move(o));
  }
  run([&](state::Desktop& d, auto& cx) {
    // Ann's notice is queued first: a queue that waited on its head would never reach the
    // channel's.
    queue_offer_notice(d, *entries_, 21, cx);
    queue_offer_notice(d, *entries_, 22, cx);
  });
  const compose::OfferEntry& channel_offer = entries_->offers.back();
  ASSERT_TRUE(pump_until([&] { return !announcements().empty(); }));
  EXPECT_EQ(announcements(), std::vector<std::string>{html(channel_offer, std::nullopt)});
  // The notice that could not go stays queued for a later try instead of being dropped.
  EXPECT_EQ(entries_->notice_queue, std::deque<std::uint64_t>{21});

  // Back, ann gets hers at the next try.
  run([](state::Desktop& d, auto&) {
    // The same id and hash as the conversation's peer, so the waiting notice can be matched to
    // her.
    auto user = desktop::testing::user(9, "ann");
    user.hash = "ann-hash";
    d.client.servers.front().users[9] = user;
  });
  h_.advance_clock(5s);
  ASSERT_TRUE(pump_until([&] { return announcements().size() == 2; }));
  EXPECT_TRUE(entries_->notice_queue.empty());
}

TEST_F(Offers, AServerThatCannotTakeOffersSaysWhyAndStartsNoWorker) {
  struct Case {
    bool e2ee;
    Connection connection;
    std::string_view status;
  };
  for (const Case& c : {Case{true, Connection::Connected, kOffersEncrypted},
                        Case{false, Connection::Connecting, kConnectBeforeOffering}}) {
    // The second case's state outlives the loop: the server is still connecting when the staged
    // file is offered below, so that offer is refused as well.
    server().e2ee = c.e2ee;
    server().connection = c.connection;
    offer({{"a.txt", file("a.txt", "x"), false}});
    EXPECT_EQ(server().status, std::optional<std::string>(std::string(c.status)));
  }
  const fs::path staged = file("staged.bin", "y");
  offer({{"staged.bin", staged, true}});
  // A refused staged copy is deleted only from the attachments' staging folder: a file named
  // staged anywhere else is the user's and stays.
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(entries_->offers.empty());
}

TEST_F(Offers, AWorkerThatFailsBeforeItsCodeEndsTheOfferWithANoteAndGivesTheFileBack) {
  // With the mailbox gone before the first offer, no worker can obtain a code.
  peers_.stop_mailbox();
  // A staged copy (a pasted original) is the only copy there is.
  const fs::path staging = desktop().profile.dirs.state / std::string(attachments::kStagingFolder);
  fs::create_directories(staging);
  const fs::path staged = staging / "1-3";
  std::ofstream(staged) << "x";
  // A file the user attached goes back to the composer too, so that sending again retries it;
  // one named on the command line was never in a composer.
  const attachments::FileAttachment notes{"notes.txt", file("notes.txt", "yy"), 2, false};
  offer({{"a.png", staged, true},
         {"notes.txt", notes.path, false, attachments::Attachment{7, notes}},
         {"cli.txt", file("cli.txt", "zzz"), false}});
  // The offers are accepted at first; the failure shows only once their workers run.
  ASSERT_EQ(entries_->offers.size(), 3u);
  ASSERT_TRUE(pump_until(
      [&] { return std::ranges::all_of(entries_->offers, &compose::OfferEntry::ended); }));
  ASSERT_TRUE(desktop().composer_notice);
  EXPECT_TRUE(desktop().composer_notice->text.starts_with("Could not offer "))
      << desktop().composer_notice->text;
  // Nothing was announced, so there is nothing to withdraw either, even after the clock moves on.
  EXPECT_FALSE(entries_->offers[0].announced);
  h_.advance_clock(10s);
  h_.run_until_parked();
  EXPECT_TRUE(announcements().empty());
  const auto listed = desktop().composer_attachments.find({server_, 5});
  ASSERT_NE(listed, desktop().composer_attachments.end());
  std::vector<attachments::FileAttachment> back;
  for (const auto& a : listed->second)
    back.push_back(std::get<attachments::FileAttachment>(a.item));
  // The workers fail in no fixed order, so the attachments are put in order of name before
  // comparing.
  std::ranges::sort(back, {}, &attachments::FileAttachment::name);
  // Two of the three come back: cli.txt carried no attachment and was not staged. The size of
  // a.png is 1, read from the file, as its offer named none.
  EXPECT_EQ(back, (std::vector<attachments::FileAttachment>{
                      attachments::FileAttachment{"a.png", staged, 1, true}, notes}));
  // The worker's end leaves the copy to the composer.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  (void)pump_until([&] { return std::chrono::steady_clock::now() > until; });
  // The pump above lasts 1.5 s of real time, because the test clock does not drive the worker
  // process; a late deletion would show here.
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(notes.path));
}

// An announcement the server would refuse leaves an offer that no one sees and no one can stop:
// an offer whose announcement cannot fit, even with the longest code, is not made.
TEST_F(Offers, AnOfferWhoseAnnouncementCannotFitIsRefused) {
  // HTML is off, so the plain text is what has to fit into 100 characters.
  server().server_config.emplace();
  server().server_config->allow_html = false;
  server().server_config->message_length = 100;
  const fs::path folder = desktop().profile.dirs.state / std::string(attachments::kStagingFolder);
  fs::create_directories(folder);
  const fs::path staged = folder / "1-2";
  std::ofstream(staged) << "%PDF";
  offer({{"quarterly-report-final.pdf", staged, true}});
  EXPECT_TRUE(entries_->offers.empty());
  // The staged copy, found nowhere else, goes back to the composer.
  EXPECT_TRUE(fs::exists(staged));
  // The size is 4, the length of "%PDF", and the entry is marked staged again, so the composer
  // owns the copy as before.
  EXPECT_EQ(desktop().composer_attachments.at({server_, 5}).at(0).item,
            (decltype(attachments::Attachment::item)(
                attachments::FileAttachment{"quarterly-report-final.pdf", staged, 4, true})));
  ASSERT_TRUE(desktop().composer_notice);
  EXPECT_EQ(desktop().composer_notice->conversation, 5);
  EXPECT_EQ(desktop().composer_notice->text,
            "Could not offer quarterly-report-final.pdf: Message exceeds this server's "
            "100-character text limit.");
}

// Where the HTML form is over the server's total HTML limit, the plain one goes.
TEST_F(Offers, AnAnnouncementTooLongAsHtmlGoesPlain) {
  // Name, code, size and missing rendezvous match the entry built in the loop, so the measured
  // length is that of the announcement really sent.
  const core::message_text::OfferText text =
      core::message_text::offer_text({"report.pdf", "7-crossover-clockwork", std::nullopt, 1'000});
  const auto html_units = static_cast<std::uint32_t>(client::chat::utf16_units(text.html));
  // The limit is inclusive: an HTML text of exactly that many UTF-16 units still goes rich, and
  // one unit less forces the plain form.
  for (const auto& [limit, rich] :
       {std::pair{html_units, true}, std::pair{html_units - 1, false}}) {
    SCOPED_TRACE(limit);
    {
      // Drops the previous round's commands, which would otherwise satisfy the wait below at once.
      std::lock_guard lock(taken_->mutex);
      taken_->commands.clear();
    }
    server().server_config.emplace();
    // With 0 here a notice still goes out in both rounds, so the HTML limit alone decides its
    // form.
    server().server_config->message_length = 0;
    server().server_config->image_message_length = limit;
    compose::OfferEntry o;
    o.id = 30 + entries_->offers.size();
    o.name = "report.pdf";
    o.size = 1'000;
    o.code = "7-crossover-clockwork";
    o.conversation = {server_, 5};
    entries_->offers.push_back(std::move(o));
    const std::uint64_t id = entries_->offers.back().id;
    // Moves past the 2 s between announcements, so the second round is not held back by the first.
    h_.advance_clock(2s);
    run([&](state::Desktop& d, auto& cx) { queue_offer_notice(d, *entries_, id, cx); });
    // Waits for either form, so that a wrong choice fails in the checks below and not as a
    // timeout.
    ASSERT_TRUE(pump_until([&] {
      return !taken<conn::command::SendRichMessage>().empty() ||
             !taken<conn::command::SendTextMessage>().empty();
    }));
    if (rich) {
      EXPECT_EQ(announcements(), std::vector<std::string>{text.html});
    } else {
      ASSERT_EQ(taken<conn::command::SendTextMessage>().size(), 1u);
      EXPECT_EQ(taken<conn::command::SendTextMessage>()[0].second.text, text.plain);
      EXPECT_TRUE(announcements().empty());
    }
    EXPECT_TRUE(entries_->offers.back().announced);
  }
}

}  // namespace
}  // namespace marvek::desktop::transfer
