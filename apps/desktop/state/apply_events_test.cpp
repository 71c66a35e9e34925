/*
 * Drives apply_client_events with scripted batches and checks what the Desktop holds afterwards. A
 * test queues outcomes under a name, and the stubbed classify_event hands them out, first in first
 * out, as events carrying that name as their text come through, so the real event_outcome runs in
 * one test alone. Time is scripted too: the batch reads it through calls.now, and a test moves it
 * by adding to Script::now. The AclCorrelation tests add an open permissions editor and place
 * server replies in the Desktop by hand. The RemovedChannels tests build on DesktopFixture instead
 * and feed model updates by position, with the event text unused.
 */
#include "state/apply_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "acl_handlers/handlers.hpp"
#include "attachments/attach.hpp"
#include "client/client/status.hpp"
#include "client/native/runtime.hpp"
#include "compose/submit.hpp"
#include "jobs/file_jobs.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"
#include "session/connection/voice_intents.hpp"
#include "state/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "testing/runtime.hpp"
#include "ui/async/wait.hpp"
#include "ui/headless.hpp"
#include "view/notices/stack.hpp"

namespace marvek::desktop::state {
namespace {

namespace model = client::client;
using client::native::ClientEvent;
using Clock = std::chrono::steady_clock;

// A batch's events are scripted by their text: each names the outcome the test queued under it.
struct Script {
  // Keyed by event text. An outcome is consumed when it is handed out, so a name applied twice
  // needs two queued outcomes; the second event otherwise means nothing.
  std::map<std::string, std::vector<EventOutcome>> outcomes;
  // One flat log for the classifier and the stubbed steps together, so a test can check the order
  // across them and not just how often each ran.
  std::vector<std::string> calls;
  // Read once at construction and then still, so deadlines are exact: no time passes between two
  // batches unless the test adds it.
  Clock::time_point now = Clock::now();

  // The lambdas capture this, so the Script has to stay at its address and outlive the Desktop
  // that holds the calls.
  DesktopCalls desktop_calls() {
    DesktopCalls c;
    c.classify_event = [this](ClientEvent&& event) -> EventOutcome {
      calls.push_back("classify");
      // Looking up an unknown name creates an empty queue, which then falls through to NoOutcome.
      // Tests can therefore apply names they never queued, to get a batch that carries nothing.
      auto& queued = outcomes[event.text];
      if (queued.empty()) return NoOutcome{};
      EventOutcome out = std::move(queued.front());
      queued.erase(queued.begin());
      return out;
    };
    c.now = [this] { return now; };
    c.drain_connection_notices = [this](Desktop&, ui::Context<Desktop>&) {
      calls.push_back("notices");
    };
    c.refresh_composer_preview = [this](Desktop&, ui::Context<Desktop>&) {
      calls.push_back("preview");
    };
    c.spawn_typing_task = [this](Desktop&, ui::Context<Desktop>&) { calls.push_back("typing"); };
    c.send_composed_message = [this](Desktop&, ui::Context<Desktop>&) { calls.push_back("send"); };
    c.check_call_link = [this](Desktop&) { calls.push_back("call link"); };
    c.sync_call_presence = [this](Desktop&, ui::Context<Desktop>&) { calls.push_back("presence"); };
    c.apply_account_lookups = [this](Desktop&, std::uint64_t, std::size_t, ui::Context<Desktop>&) {
      calls.push_back("lookups");
    };
    return c;
  }
};

using marvek::desktop::testing::test_runtime;

// The id and generation together decide whether a report is for this connection. The fixture's
// entry is "alpha" at generation 7, and the tests use 6 or 8 for reports of another one.
model::ServerEntry connected(std::string id, std::uint64_t generation) {
  model::ServerEntry entry;
  entry.id = std::move(id);
  entry.generation = generation;
  entry.connection = model::ServerEntry::Connection::Connected;
  return entry;
}

ClientEvent named(std::string text) {
  ClientEvent event;
  event.text = std::move(text);
  return event;
}

// A model update that changes nothing on an entry of another generation.
model::ClientUpdate harmless_update() {
  // The fixture has no server called "nowhere", so nothing in the model moves. The outcome still
  // counts as a model update, which is what sets off the pending-channel search and the look at
  // ACL replies; a NoOutcome would not do.
  model::ClientUpdate update;
  update.value = model::update::VoiceStatus{"nowhere", "idle", 999};
  return update;
}

TrustOutcome trust(std::string id, std::uint64_t generation, TrustReport report) {
  return {std::move(id), generation, std::make_unique<TrustReport>(std::move(report))};
}

// Sleeps far longer than a test runs, so a time-out holding this task stays valid until the tested
// code drops it. That makes valid() a direct check of whether it was disarmed.
ui::Task<void> armed() { co_await ui::sleep_for(std::chrono::hours(1)); }

// Gives each test a Desktop with one connected server and the scripted calls. Servers, trust
// entries, notices and the client handle are otherwise set up by the tests that need them.
class ApplyEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = h_.app().new_entity<Desktop>([&](ui::Context<Desktop>&) {
      Desktop d;
      // Installed while the Desktop is being built, before a batch can reach it, so no event is
      // classified by anything but the script.
      d.calls = script_.desktop_calls();
      d.client.servers.push_back(connected("alpha", 7));
      return d;
    });
  }

  template <class F>
  void with(F&& f) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>&) { f(d); });
  }

  // The names become one batch inside one entity update, in the order given. Calling apply twice
  // is therefore not the same as one call with two names: the surrounding steps then run twice.
  void apply(std::vector<std::string> texts) {
    std::vector<ClientEvent> batch;
    for (auto& t : texts) batch.push_back(named(std::move(t)));
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      apply_client_events(d, std::move(batch), cx);
    });
  }

  // Reads the live Desktop, so a reference taken from it shows later changes as well. Values to
  // compare across a batch have to be copied first, as the revision is in the contradiction test.
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  std::vector<EventOutcome>& queue(const std::string& text) { return script_.outcomes[text]; }

  // Declared ahead of the app and the entity because members are destroyed in reverse order: the
  // Desktop's calls point into this object and must go first.
  Script script_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
};

// Nothing is queued under "a", "b" or "c", so all three classify to NoOutcome and the surrounding
// steps still have to run. ElementsAre is exact: three classifications come first, then one run of
// each step in this order, and no account lookup.
TEST_F(ApplyEvents, TheSurroundingStepsRunOncePerBatchEvenForNoOutcome) {
  with([&](Desktop& d) {
    // Expired by the one expiry before the first event.
    model::set_timed_server_status(d.client.servers[0], "briefly", monotonic_ms(script_.now));
  });
  script_.now += std::chrono::seconds(11);
  apply({"a", "b", "c"});
  EXPECT_THAT(script_.calls,
              ::testing::ElementsAre("classify", "classify", "classify", "notices", "preview",
                                     "typing", "send", "call link", "presence"));
  EXPECT_FALSE(desktop().client.servers[0].timed_status);
}

TEST_F(ApplyEvents, TrustOutcomesOfAnotherConnectionDoNothing) {
  with([](Desktop& d) { d.server_trust["alpha"]; });
  // The third text of the identity line is the one that shows up as the server's alarm reason when
  // the report is accepted.
  IdentityStatus own{"me", {{"key", "abc", "reason"}}, std::nullopt, 1};
  // Two ways to miss the connection: the right id with generation 6 where the entry has 7, and the
  // right generation with an id that is not in the list. Both the global identity status and the
  // per-server trust must stay untouched.
  queue("x").push_back(trust("alpha", 6, trust_report::OwnIdentity{own}));
  queue("x").push_back(trust("gone", 7, trust_report::OwnIdentity{own}));
  apply({"x", "x"});
  EXPECT_FALSE(desktop().identity_status);
  EXPECT_FALSE(desktop().server_trust.at("alpha").alarm_reason);
  EXPECT_FALSE(desktop().dialog);

  // The current connection's report replaces the own identity and raises the alarm.
  queue("y").push_back(trust("alpha", 7, trust_report::OwnIdentity{own}));
  apply({"y"});
  EXPECT_EQ(desktop().identity_status, own);
  EXPECT_EQ(desktop().server_trust.at("alpha").alarm_reason, "reason");
  ASSERT_TRUE(desktop().dialog);
  EXPECT_TRUE(std::holds_alternative<dialog::IdentityAlarm>(desktop().dialog->kind));
}

TEST_F(ApplyEvents, TwoContradictionsOpenOneAlarmAndSetTheStatusTwice) {
  with([](Desktop& d) { d.server_trust["alpha"]; });
  // Copied before the batch, since the entry itself is about to change.
  const std::uint64_t before = desktop().client.servers[0].revision;
  queue("log").push_back(
      trust("alpha", 7, trust_report::Log{{LogState::Kind::Contradiction, "head 4 differs."}}));
  queue("log").push_back(trust(
      "alpha", 7, trust_report::Audit{{AuditState::Kind::Contradiction, "audit 9 differs."}}));
  apply({"log", "log"});
  const auto& entry = desktop().client.servers[0];
  EXPECT_EQ(entry.status,
            "This server's key-transparency log contradicts itself: audit 9 differs.");
  // The visible status is the second report's, so the text alone could not tell whether the first
  // was applied. Two steps of the revision show that both were set, one after the other, while one
  // dialog was opened.
  EXPECT_EQ(entry.revision, before + 2);
  // The reason follows the latest contradiction. The second report finds an alarm already raised,
  // which is why its status text is the short form without the sentence about automatic checks.
  EXPECT_EQ(desktop().server_trust.at("alpha").alarm_reason, "audit 9 differs.");
  ASSERT_TRUE(desktop().dialog);
  EXPECT_TRUE(std::holds_alternative<dialog::IdentityAlarm>(desktop().dialog->kind));

  // The first alone gives the longer text.
  with([](Desktop& d) {
    d.dialog.reset();
    // Clearing the dialog alone would not do: the trust entry still holds an alarm reason, and the
    // next contradiction would again count as a follow-up and get the short text.
    d.server_trust["alpha"] = {};
  });
  queue("one").push_back(
      trust("alpha", 7, trust_report::Log{{LogState::Kind::Contradiction, "head 4 differs."}}));
  apply({"one"});
  EXPECT_EQ(desktop().client.servers[0].status,
            "This server's key-transparency log contradicts itself: head 4 differs. Identities on "
            "this server are not checked automatically any more.");
}

TEST_F(ApplyEvents, ContactAlarmsOnTheWayIntoTheChangedState) {
  with([](Desktop& d) {
    // Account 42 is waiting for a contact check, and a report about it has to take it off this
    // set. Its user is online in session 3 with registered id 42, which is how an alarm can name
    // carol.
    d.server_trust["alpha"].pending_contact_checks = {42};
    session::connection::UserRecord carol;
    carol.name = "carol";
    carol.registered_id = 42;
    d.client.servers[0].users[3] = carol;
  });
  struct Case {
    std::uint32_t account;
    bool verified;
    const char* text;
  };
  // Two questions choose the text: whether an online user has the account, and whether the contact
  // was verified. Account 43 belongs to nobody here, so it gets the wording without a name.
  const std::vector<Case> cases = {
      {42, true,
       "carol's identity changed, and you had verified them. Open their profile and compare "
       "safety numbers before you trust it."},
      {43, true,
       "A verified contact's identity changed. Open their profile and compare safety numbers "
       "before you trust it."},
      {42, false, "carol's identity changed. Their profile shows the new safety number."},
      {43, false, "A contact's identity changed. Their profile shows the new safety number."},
  };
  std::uint8_t n = 0;
  for (const Case& c : cases) {
    IdentityKey key{};
    // A fresh key for each case, 1 to 4, makes each one a first entry into the changed state. With
    // one shared key the later cases would already be changed and raise nothing.
    key[0] = ++n;
    const ContactIdentity changed{ContactIdentity::State::Changed};
    queue("c").push_back(
        trust("alpha", 7, trust_report::Contact{c.account, key, changed, c.verified}));
    apply({"c"});
    EXPECT_EQ(desktop().client.servers[0].status, c.text);
    // Staying changed raises nothing new.
    with([](Desktop& d) { model::set_server_status(d.client.servers[0], "quiet"); });
    queue("c").push_back(
        trust("alpha", 7, trust_report::Contact{c.account, key, changed, c.verified}));
    apply({"c"});
    EXPECT_EQ(desktop().client.servers[0].status, "quiet");
  }
  const ServerTrust& t = desktop().server_trust.at("alpha");
  EXPECT_TRUE(t.pending_contact_checks.empty());
  // Account 43 appears in the second and fourth case, so the key kept for it is the later one,
  // starting with 4. The identity states are kept per key and not per account, hence four of them
  // for two accounts.
  EXPECT_EQ(t.contacts.at(43)[0], 4);
  EXPECT_EQ(t.contact_identities.size(), 4U);
  EXPECT_FALSE(desktop().dialog) << "a contact alarm is no alarm reason";
}

// Calls event_outcome itself, without a Desktop or a script, to check the translation from the
// runtime's crypto records to the replies the Desktop applies.
TEST(CryptoOutcomes, ClientEventOneBecomesTheDesktopsIdentityOutcome) {
  namespace reply = ipc::records::crypto::reply;
  const auto outcome_of = [](client::native::CryptoOutcome crypto) {
    ClientEvent event;
    event.kind = 1;
    // The record has two parts, and this fills the second, the crypto outcome, leaving the first
    // empty. The last case in this test does the reverse.
    event.record = client::native::PumpRecord{{}, std::move(crypto)};
    return event_outcome(std::move(event));
  };
  EventOutcome key = outcome_of(ipc::records::crypto::CryptoReply{reply::RecoveryKey{"ABCD"}});
  ASSERT_TRUE(std::holds_alternative<IdentityOutcome>(key));
  const auto& shown = std::get<CryptoReply>(std::get<IdentityOutcome>(key).result);
  EXPECT_EQ(std::get<crypto_reply::RecoveryKey>(shown).key, "ABCD");

  reply::Status pending;
  pending.identity = std::string(64, 'a');
  pending.recovery_key_pending = true;
  // The alarm lists the key before the server, while the identity line below expects the server
  // first. Swapping the two would still compile, as both are plain texts, so the comparison of the
  // lines guards the order.
  pending.alarms.push_back({"k1", "alpha", "Another key was bound."});
  EventOutcome status = outcome_of(ipc::records::crypto::CryptoReply{pending});
  const auto& read = std::get<crypto_reply::Status>(
      std::get<CryptoReply>(std::get<IdentityOutcome>(status).result));
  EXPECT_TRUE(read.recoverable) << "the key not yet written down can be shown";
  EXPECT_EQ(read.identity.text,
            "Your recovery key restores this identity on a new device. Write it down.");
  EXPECT_EQ(read.identity.detail, std::string(64, 'a'));  // the fingerprint
  EXPECT_EQ(read.identity.lines,
            (std::vector<IdentityLine>{{"alpha", "k1", "Another key was bound."}}));

  // A failure comes as plain text in place of a reply and has to reach the Desktop unchanged, as
  // the other alternative of the result.
  EventOutcome failed = outcome_of(std::string("worker failed: the crypto worker is gone"));
  EXPECT_EQ(std::get<std::string>(std::get<IdentityOutcome>(failed).result),
            "worker failed: the crypto worker is gone");

  // A reply that the Desktop has no use for still becomes an identity outcome, of the kind Other,
  // and not NoOutcome.
  EventOutcome other = outcome_of(ipc::records::crypto::CryptoReply{reply::Done{}});
  EXPECT_TRUE(std::holds_alternative<crypto_reply::Other>(
      std::get<CryptoReply>(std::get<IdentityOutcome>(other).result)));
  // The same event kind without a crypto outcome means nothing for the Desktop: the kind alone
  // does not decide.
  ClientEvent plain;
  plain.kind = 1;
  plain.record = client::native::PumpRecord{"for the pump", std::nullopt};
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(event_outcome(std::move(plain))));
}

TEST_F(ApplyEvents, IdentityRepliesAndSessionReports) {
  with([](Desktop& d) {
    d.recovery_key = SecretText(std::string("still on display"));
    d.identity_error = "old";
    d.server_trust["alpha"];
  });
  IdentityStatus status{"ok", {}, std::nullopt, 0};
  // The flag after the status is false: no recovery key can be shown. The key on display and the
  // old error must both be gone once this reply is applied.
  queue("i").push_back(IdentityOutcome{CryptoReply{crypto_reply::Status{status, false}}});
  apply({"i"});
  EXPECT_FALSE(desktop().recovery_key);
  EXPECT_FALSE(desktop().identity_error);
  EXPECT_EQ(desktop().identity_status, status);

  // A key that arrives after the settings were closed is not kept for their next opening.
  queue("k").push_back(IdentityOutcome{CryptoReply{crypto_reply::RecoveryKey{"LATE"}}});
  apply({"k"});
  EXPECT_FALSE(desktop().recovery_key);
  // Both are needed for a key to be shown: the settings open, and a request still waiting.
  // Accepting the key clears the request, which is what turns away the second key further down
  // although the settings are still open.
  with([](Desktop& d) {
    d.settings_open = true;
    d.recovery_key_asked = true;
  });
  queue("k").push_back(IdentityOutcome{CryptoReply{crypto_reply::RecoveryKey{"ABCD"}}});
  queue("k").push_back(IdentityOutcome{std::string("identity locked")});
  // The key and the error come in one batch, in that order. The error is recorded beside the key
  // and does not take it away.
  apply({"k", "k"});
  ASSERT_TRUE(desktop().recovery_key);
  EXPECT_EQ(desktop().recovery_key->view(), "ABCD");
  EXPECT_FALSE(desktop().recovery_key_asked);
  EXPECT_EQ(desktop().identity_error, "identity locked");
  EXPECT_FALSE(desktop().status_message) << "an identity error stays out of the status line";
  // The answer to a second press, after the key was put away, does not show it again.
  with([](Desktop& d) { d.recovery_key.reset(); });
  queue("k").push_back(IdentityOutcome{CryptoReply{crypto_reply::RecoveryKey{"AGAIN"}}});
  apply({"k"});
  EXPECT_FALSE(desktop().recovery_key);

  auto report = [](SessionReport r) { return std::make_unique<SessionReport>(std::move(r)); };
  // The variant is built by index because session_report::Status is the type of more than one of
  // its alternatives (4 and 7 below), so naming the type would be ambiguous. The report carries
  // two status texts; they are applied in order, so "last" is the one left standing.
  queue("s").push_back(SessionOutcome{
      "alpha", 7,
      report(SessionReport{std::in_place_index<0>, session_report::PeerIdentityReport{
                                                       5, {"first", "last"}, {"dave", {}}}})});
  apply({"s"});
  EXPECT_EQ(desktop().client.servers[0].status, "last");
  EXPECT_EQ(desktop().server_trust.at("alpha").peer_identities.at(5).name, "dave");
  queue("s").push_back(SessionOutcome{
      "alpha", 7, report(SessionReport{std::in_place_index<7>, session_report::Status{"seven"}})});
  // Applied after "seven" in the same batch, so if the generation were not checked, "stale" would
  // be the status at the end.
  queue("s").push_back(SessionOutcome{
      "alpha", 8, report(SessionReport{std::in_place_index<4>, session_report::Status{"stale"}})});
  apply({"s", "s"});
  EXPECT_EQ(desktop().client.servers[0].status, "seven");
}

// The session after a lost connection holds a whisper back until the user chooses again: the
// banner stops naming the old target. Another connection's news and another server change nothing.
TEST_F(ApplyEvents, ALostConnectionEndsTheWhisperBannersTarget) {
  with([](Desktop& d) {
    d.notices.servers["alpha"].voice_target_label = "Whispering to ann";
    d.notices.servers["beta"].voice_target_label = "Whispering to bob";
  });
  model::ClientUpdate older;
  // Generation 6 against the entry's 7: the loss of an earlier connection, reported late. The next
  // update differs from it in the generation alone.
  older.value = model::update::ConnectionLost{"alpha", "timed out", 6, 5, 1};
  queue("older").push_back(std::move(older));
  apply({"older"});
  EXPECT_EQ(desktop().notices.servers.at("alpha").voice_target_label, "Whispering to ann");

  model::ClientUpdate lost;
  lost.value = model::update::ConnectionLost{"alpha", "timed out", 7, 5, 1};
  queue("lost").push_back(std::move(lost));
  apply({"lost"});
  EXPECT_EQ(desktop().notices.servers.at("alpha").voice_target_label,
            std::string(view::kVoiceSuspended));
  EXPECT_EQ(desktop().notices.servers.at("beta").voice_target_label, "Whispering to bob");
}

// The connection's notice that it suspended the target (a shouted channel removed, a whispered
// user gone) ends the banner's target too; another notice does not.
TEST_F(ApplyEvents, ASuspendedTargetEndsTheWhisperBannersTarget) {
  with([](Desktop& d) { d.notices.servers["alpha"].voice_target_label = "Shouting to #ops"; });
  const auto notice = [&](std::string name, std::string text) {
    model::ClientUpdate news;
    // Both notices take the same path with the same server and generation and differ in their text
    // alone, so it is the text kTargetSuspended that marks the target as suspended. Changing that
    // wording at one end would leave the banner naming the old target.
    news.value = model::update::ServerEventUpdate{
        "alpha",
        model::ServerEvent{model::ServerEventKind::StatusText,
                           session::connection::event::Notice{std::move(text)}, 0},
        7};
    queue(name).push_back(std::move(news));
    apply({name});
  };
  notice("other", "Something else.");
  EXPECT_EQ(desktop().notices.servers.at("alpha").voice_target_label, "Shouting to #ops");
  notice("suspended", std::string(session::connection::kTargetSuspended));
  EXPECT_EQ(desktop().notices.servers.at("alpha").voice_target_label,
            std::string(view::kVoiceSuspended));
}

TEST_F(ApplyEvents, AUserGoingOfflineKeepsTheSavedVolumeAndMute) {
  marvek::testing::TempDir root;
  const auto profile =
      session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  std::filesystem::create_directories(profile.dirs.config);
  with([&](Desktop& d) {
    // The runtime is started for real here, because the test also checks what was published to it
    // and not just the Desktop's own maps.
    d.profile = profile;
    d.client_handle.emplace(
        client::native::start_native_client(test_runtime(), profile, d.settings).first);
  });
  with([](Desktop& d) {
    session::connection::UserRecord bob;
    bob.name = "bob";
    bob.hash = "bobhash";
    d.client.servers[0].users[4] = bob;
    // The same user has two sets of choices: the saved ones under his hash, which outlast the
    // session, and the ones below under a key made from the connection and session number, which
    // must not.
    d.settings.user_volumes["bobhash"] = 0.5F;
    d.settings.local_mutes.insert("bobhash");
    const std::uint64_t key = session_user_key(d.client.servers[0], 4);
    d.session_volumes[key] = 0.25F;
    d.session_mutes.insert(key);
    // Editing the Desktop's maps does not change what the runtime sees. The choices have to be
    // published, or the later check that they were forgotten would pass on an empty set.
    publish_session_choices(d);
  });
  // A batch without any outcome, with bob still present: the pruning runs, and has to leave the
  // choices of a user who is there.
  apply({"still here"});
  EXPECT_EQ(desktop().session_volumes.size(), 1U);
  EXPECT_EQ(desktop().session_mutes.size(), 1U);
  // Refers to the runtime's own holder and reads it anew at each get(), so the checks after the
  // next batch see what was published then.
  const auto& published = desktop().client_handle->runtime()->session_choices;
  EXPECT_EQ(published.get().local_mutes.size(), 1U);

  // The runtime forgets them too: a later user given the same session number is not muted.
  with([](Desktop& d) { d.client.servers[0].users.clear(); });
  apply({"gone"});
  EXPECT_TRUE(desktop().session_volumes.empty());
  EXPECT_TRUE(desktop().session_mutes.empty());
  EXPECT_TRUE(published.get().volumes.empty());
  EXPECT_TRUE(published.get().local_mutes.empty());
  EXPECT_EQ(desktop().settings.user_volumes.at("bobhash"), 0.5F);
  EXPECT_TRUE(desktop().settings.local_mutes.contains("bobhash"));
}

// A leave and a join that gives the same session number to someone else, in one batch.
TEST_F(ApplyEvents, ANewcomerInTheSameBatchDoesNotInheritALeaversChoices) {
  marvek::testing::TempDir root;
  const auto profile =
      session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
  std::filesystem::create_directories(profile.dirs.config);
  const auto event = [](model::ServerEventKind kind, session::connection::SessionEvent e) {
    model::ClientUpdate update;
    update.value = model::update::ServerEventUpdate{"alpha", {kind, std::move(e), 0}, 7};
    return update;
  };
  with([&](Desktop& d) {
    d.client_handle.emplace(
        client::native::start_native_client(test_runtime(), profile, d.settings).first);
    session::connection::UserRecord ann;
    ann.name = "ann";
    ann.session = 4;
    // The stamp tells apart two users who hold the same session number in turn: ann has 1 and bob,
    // who follows her in session 4, has 2.
    ann.stamp = 1;
    d.client.servers[0].users[4] = ann;
    const std::uint64_t key = session_user_key(d.client.servers[0], 4);
    d.session_volumes[key] = 4.0F;
    d.session_mutes.insert(key);
    publish_session_choices(d);
  });
  session::connection::UserRecord bob;
  bob.name = "bob";
  bob.session = 4;
  bob.stamp = 2;
  queue("left").push_back(
      event(model::ServerEventKind::UserRemoved, session::connection::event::UserRemoved{4}));
  queue("joined").push_back(
      event(model::ServerEventKind::UserState, session::connection::event::UserUpdated{bob}));
  // When the batch ends, session 4 is occupied again. A check made then that merely asked whether
  // the number is in use would find bob and leave him ann's volume of 4.0 and her mute.
  apply({"left", "joined"});
  ASSERT_TRUE(desktop().client.servers[0].users.contains(4));
  EXPECT_EQ(desktop().client.servers[0].users.at(4).name, "bob");
  EXPECT_TRUE(desktop().session_volumes.empty());
  EXPECT_TRUE(desktop().session_mutes.empty());
  const auto& published = desktop().client_handle->runtime()->session_choices;
  EXPECT_TRUE(published.get().volumes.empty());
  EXPECT_TRUE(published.get().local_mutes.empty());
}

TEST_F(ApplyEvents, APendingChannelOpenFindsItsChannelOrGoesOnANewStatus) {
  auto pending = [&](const Desktop& d) {
    PendingChannelOpen p;
    // The origin is taken from the entry as it stands at the call, so the own session and its user
    // are set up before pending() is first used.
    p.origin = capture_origin(d.client.servers[0]);
    p.name = "Team";
    p.parent = 0;
    p.deadline = script_.now + kPendingChannelOpenLimit;
    return p;
  };
  auto channel = [](std::uint32_t id, std::string title, std::optional<std::uint32_t> parent) {
    model::ConversationRecord c;
    c.target = model::ConversationTarget::channel(id);
    c.title = std::move(title);
    c.parent = parent;
    return c;
  };
  with([&](Desktop& d) {
    d.client.servers[0].own_session = 1;
    d.client.servers[0].users[1].session = 1;
    d.client.servers[0].users[1].stamp = 101;
    d.pending_channel_open = pending(d);
    d.client.servers[0].conversations.push_back(channel(0, "Root", std::nullopt));
    // Same title but under channel 1, so it must be passed over although it comes first. The
    // request asks for "Team" under 0, which is channel 12.
    d.client.servers[0].conversations.push_back(channel(9, "Team", 1));
    d.client.servers[0].conversations.push_back(channel(12, "Team", 0));
  });
  // Only model updates drive the search.
  apply({"none"});
  EXPECT_FALSE(desktop().pending_channel_open->found);
  queue("u").push_back(harmless_update());
  apply({"u"});
  ASSERT_TRUE(desktop().pending_channel_open);
  EXPECT_EQ(desktop().pending_channel_open->found, 12U);

  // A refusal shows as a new status line before the time is up.
  with([&](Desktop& d) {
    d.pending_channel_open = pending(d);
    // Removes channel 12, the match. What is left is the "Team" under another parent, so the
    // search finds nothing and the status line decides.
    d.client.servers[0].conversations.pop_back();
    model::set_server_status(d.client.servers[0], "Permission denied");
  });
  queue("u").push_back(harmless_update());
  apply({"u"});
  EXPECT_FALSE(desktop().pending_channel_open);

  // Past its deadline.
  with([&](Desktop& d) {
    d.pending_channel_open = pending(d);
    // The request now starts with the text the entry already shows, so this status is not new and
    // says nothing about the request. In the step before, the same text was new and ended the
    // wait.
    d.pending_channel_open->status = "Permission denied";
  });
  queue("u").push_back(harmless_update());
  apply({"u"});
  EXPECT_TRUE(desktop().pending_channel_open) << "same status, time left: it keeps waiting";
  // Lands exactly on the deadline, which was set to the former time plus the same limit. The
  // deadline itself already counts as past.
  script_.now += kPendingChannelOpenLimit;
  queue("u").push_back(harmless_update());
  apply({"u"});
  EXPECT_FALSE(desktop().pending_channel_open);
}

// Adds an open permissions editor. Its tests place a reply in acl_replies and then run a batch
// with a model update, in which the reply is matched to the editor's waiting query.
class AclCorrelation : public ApplyEvents {
 protected:
  // An editor of channel 5 waiting for its load under `query`, both time-outs armed.
  void open_editor(std::uint64_t query, core::admin::AclRequestMode mode) {
    with([&](Desktop& d) {
      // The edited channel is in the server's tree: the editor is live while it is.
      model::ConversationRecord channel;
      channel.id = 5;
      channel.target = model::ConversationTarget::channel(5);
      d.client.servers[0].conversations.push_back(std::move(channel));
      // The dialog's origin is captured from this entry further down, so the session and its stamp
      // have to be in place first. A later change of session then shows as another connection.
      d.client.servers[0].own_session = 1;
      d.client.servers[0].users[1].session = 1;
      d.client.servers[0].users[1].stamp = 101;
      auto editor = std::make_unique<AclEditor>();
      // The editor's own number, unrelated to the connection's generation 7. acl_editor::save is
      // called with this 3 further down to address this editor.
      editor->generation = 3;
      editor->model.channel_id = 5;
      // Load starts with no draft, which lets a test see that a reply created one. For the other
      // modes the model gets a snapshot first, as if an earlier load had been answered.
      if (mode != core::admin::AclRequestMode::Load) {
        core::admin::load_snapshot(editor->model, snapshot());
      }
      EXPECT_TRUE(core::admin::begin_request(editor->model, query, mode));
      editor->query_timeout = armed();
      editor->lookup_timeout = armed();
      // View state that no default would have, set so that a reset by a fresh draft can be told
      // from state that was never there.
      editor->selected_rule = 1;
      editor->ui.member_cursors[0] = acl_editor::MemberCursor{0, 1};
      editor->ui.resolutions[acl_editor::kMemberSlot] = acl_editor::Resolution{"one", 1};
      d.dialog = Dialog{capture_origin(d.client.servers[0]),
                        dialog::ChannelPermissions{5, std::move(editor)}};
    });
  }
  // Used both as the editor's base and as the server's answer. The two are equal, so a save check
  // finds nothing changed on the server and goes on to the sending.
  static core::admin::AclSnapshot snapshot() {
    core::admin::AclSnapshot acl;
    acl.channel_id = 5;
    acl.groups.push_back({"admin", {1}, {}, {}, false, true, true});
    return acl;
  }
  void reply(std::uint64_t query, std::variant<core::admin::AclSnapshot, std::string> acl) {
    with([&](Desktop& d) {
      // One reply is kept per server, so a newer one replaces the older. Storing it does nothing
      // by itself; update() has to follow.
      d.acl_replies["alpha"] = core::admin::AclReply{query, std::move(acl)};
    });
  }
  void update() {
    queue("u").push_back(harmless_update());
    apply({"u"});
  }
  const AclEditor& editor() {
    // Needs the permissions dialog to be open: an empty dialog must not be dereferenced, and
    // another kind makes std::get throw. Tests where a batch might close it assert the dialog
    // first.
    return *std::get<dialog::ChannelPermissions>(desktop().dialog->kind).editor;
  }
};

TEST_F(AclCorrelation, AnOlderReplyWaitsAndAMatchDisarmsOnlyTheQueryTimeOut) {
  open_editor(50, core::admin::AclRequestMode::Load);
  // One below the awaited 50, from a request that has been superseded. It must neither fill the
  // draft nor stop the time-out for 50.
  reply(49, snapshot());
  update();
  EXPECT_EQ(pending_query(editor()), 50U);
  EXPECT_TRUE(editor().query_timeout.valid());
  EXPECT_FALSE(editor().model.draft);

  reply(50, snapshot());
  update();
  EXPECT_FALSE(pending_query(editor()));
  EXPECT_FALSE(editor().query_timeout.valid());
  EXPECT_TRUE(editor().lookup_timeout.valid()) << "the lookup keeps its own time-out";
  ASSERT_TRUE(editor().model.draft);
  EXPECT_FALSE(editor().selected_rule) << "a fresh draft resets the view";
  EXPECT_FALSE(editor().ui.member_cursors[0]);
  EXPECT_FALSE(editor().ui.resolutions[acl_editor::kMemberSlot]);
  EXPECT_FALSE(editor().busy);
  EXPECT_THAT(script_.calls, ::testing::Contains("lookups"));

  // The entry keeps its reply, but it answers nothing any more.
  update();
  EXPECT_FALSE(pending_query(editor()));
  EXPECT_TRUE(desktop().acl_replies.contains("alpha"));
}

TEST_F(AclCorrelation, AFailedSendAbandonsTheVerifyWithTheErrorText) {
  // A save check that finds the server's ACL unchanged gives the update to send.
  open_editor(60, core::admin::AclRequestMode::SaveCheck);
  // One batch goes through several steps: 60 is answered, the unchanged snapshot allows the update
  // to be sent, and the sending fails because this Desktop has no client handle. The query that
  // was to verify the save must then be given up, or the editor would stay busy until its
  // time-out.
  reply(60, snapshot());
  update();
  EXPECT_FALSE(pending_query(editor())) << "the verify query was given up";
  EXPECT_FALSE(editor().busy);
  EXPECT_EQ(editor().model.status, "Server is not connected.");
  EXPECT_FALSE(editor().query_timeout.valid());
}

TEST_F(AclCorrelation, ADetachedEditorTakesNoReply) {
  open_editor(70, core::admin::AclRequestMode::Load);
  reply(70, snapshot());
  // The reply matches query 70 exactly, so the number alone would let it in. The entry has moved
  // from generation 7 to 8, and the editor has to be detached before the reply is looked at.
  with([](Desktop& d) { d.client.servers[0].generation = 8; });
  update();
  ASSERT_TRUE(desktop().dialog);
  EXPECT_TRUE(editor().detached);
  // Detaching abandoned the query; the reply to it loads nothing.
  EXPECT_FALSE(pending_query(editor()));
  EXPECT_FALSE(editor().query_timeout.valid());
  EXPECT_FALSE(editor().model.draft);
  EXPECT_TRUE(editor().model.status.starts_with("The original connection or channel changed."));
  EXPECT_TRUE(editor().model.status_is_error);
}

TEST_F(AclCorrelation, ALostConnectionDetachesADirtyEditorForGoodAndItsSaveSendsNothing) {
  constexpr std::string_view kDetached =
      "The original connection or channel changed. Your draft is retained below for inspection, "
      "and cannot be saved to a replacement connection. Close it explicitly, then reopen "
      "permissions on the intended channel.";
  open_editor(80, core::admin::AclRequestMode::Reload);
  reply(80, snapshot());
  update();
  with([](Desktop& d) {
    auto& ed = *std::get<dialog::ChannelPermissions>(d.dialog->kind).editor;
    // Makes a real difference to the draft and marks it as changed, so that there is something to
    // lose when the editor is detached.
    ed.model.draft->inherit_acls = !ed.model.draft->inherit_acls;
    ed.changed = true;
  });
  const auto save = [&] {
    desktop_.update(h_.app(),
                    [](Desktop& d, ui::Context<Desktop>& cx) { acl_editor::save(d, 3, cx); });
  };

  // Lost with a reconnection ahead: the entry keeps its generation, but no longer its session.
  model::ClientUpdate lost;
  // Carries the entry's own generation, 7, so a check of the generation alone would still take the
  // editor for live.
  lost.value = model::update::ConnectionLost{"alpha", "timed out", 7, 5, 1};
  queue("lost").push_back(std::move(lost));
  apply({"lost"});
  ASSERT_TRUE(desktop().dialog);
  EXPECT_TRUE(editor().detached);
  EXPECT_EQ(editor().model.status, kDetached);
  EXPECT_TRUE(editor().model.status_is_error);
  EXPECT_TRUE(editor().changed) << "the draft is retained";
  // Without a runtime a save that went out would fail with its own status.
  save();
  EXPECT_FALSE(pending_query(editor()));
  EXPECT_EQ(editor().model.status, kDetached);

  // The replacement session under the same generation does not revive it.
  with([](Desktop& d) {
    // Looks like the original in id, generation and state, but the own session is 12 where the
    // origin was captured with 1. The editor stays detached even so, and the save leaves both the
    // query and the status as they were.
    d.client.servers[0].connection = model::ServerEntry::Connection::Connected;
    d.client.servers[0].own_session = 12;
  });
  update();
  save();
  EXPECT_TRUE(editor().detached);
  EXPECT_FALSE(pending_query(editor()));
  EXPECT_EQ(editor().model.status, kDetached);
}

// A failed local page latches the open conversation's loader, which would otherwise ask again at
// every frame; another conversation's request, or none, leaves it.
TEST_F(ApplyEvents, AFailedLocalPageOfTheOpenConversationLatchesItsLoader) {
  const auto failed = [] {
    model::ClientUpdate update;
    // The failure names neither a server nor a conversation. It can be tied to the open one just
    // by that conversation's history_requesting flag, which is why the first try, with the flag
    // unset, must not latch anything.
    update.value = model::update::LocalHistoryFailed{"the worker stopped"};
    return update;
  };
  with([&](Desktop& d) {
    model::ConversationRecord channel;
    channel.id = 5;
    channel.target = model::ConversationTarget::channel(5);
    channel.before_seq = 40;
    d.client.servers[0].conversations.push_back(std::move(channel));
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 5;
  });
  queue("f").push_back(failed());
  apply({"f"});
  EXPECT_FALSE(desktop().conversation_pane.history_failed);  // nothing was asked

  with([&](Desktop& d) { d.client.servers[0].conversations[0].history_requesting = true; });
  queue("f").push_back(failed());
  apply({"f"});
  EXPECT_TRUE(desktop().conversation_pane.history_failed);
  // The request is marked as over as well as failed. The latch is what now keeps the loader from
  // asking again.
  EXPECT_FALSE(desktop().client.servers[0].conversations[0].history_requesting);
}

// A removed channel's id may be taken by the next channel made: nothing the desktop kept under
// the old one may turn up in the new one, and nothing queued for it may go there.
class RemovedChannels : public marvek::desktop::testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    run([this](Desktop& d, auto&) {
      // Ignores the event and takes the next update by position, so the order of updates_ is the
      // order of the batch. Once they run out, events mean nothing.
      d.calls.classify_event = [this](ClientEvent&&) -> EventOutcome {
        if (updates_.empty()) return NoOutcome{};
        model::ClientUpdate update = std::move(updates_.front());
        updates_.erase(updates_.begin());
        return update;
      };
      // Records where files would have been offered, so a test can show that nothing was sent for
      // the removed channel.
      d.calls.offer_files = [this](Desktop&, const attachments::Target& target,
                                   std::vector<transfer::OfferedFile>&&,
                                   auto&) { offered_.push_back(target); };
    });
  }

  model::ClientUpdate server_event(model::ServerEventKind kind,
                                   session::connection::SessionEvent event) {
    // Takes the id and generation from the first server at the time of the call, so the server has
    // to be added before its events are built; otherwise there is no front element to read.
    const model::ServerEntry& e = client().servers.front();
    model::ClientUpdate update;
    update.value =
        model::update::ServerEventUpdate{e.id, {kind, std::move(event), 0}, e.generation};
    return update;
  }
  model::ClientUpdate removed(std::uint32_t channel) {
    return server_event(model::ServerEventKind::ChannelRemoved,
                        session::connection::event::ChannelRemoved{channel});
  }
  model::ClientUpdate added(std::uint32_t channel, std::string name) {
    session::connection::ChannelRecord record;
    record.id = channel;
    record.parent = 0;
    record.name = std::move(name);
    return server_event(model::ServerEventKind::ChannelState,
                        session::connection::event::ChannelUpdated{std::move(record)});
  }
  void apply(std::vector<model::ClientUpdate> updates) {
    // Sized before the updates are moved away on the next step: one blank event for each update,
    // since the classifier looks at the number of events and not at what they hold.
    std::vector<ClientEvent> batch(updates.size());
    updates_ = std::move(updates);
    run([&](Desktop& d, auto& cx) { apply_client_events(d, std::move(batch), cx); });
  }
  void open(std::int32_t conversation) {
    run([&](Desktop& d, auto& cx) { open_conversation(d, 0, conversation, cx); });
  }

  std::vector<model::ClientUpdate> updates_;
  std::vector<attachments::Target> offered_;
};

TEST_F(RemovedChannels, NothingOfARemovedChannelTurnsUpInTheNextToTakeItsId) {
  auto& e = add(uid('1'));
  channel(e, 5, 0, "Five");
  const std::string id = e.id;
  // The key is the server and the channel number, the same for the old channel and the one that
  // later takes its id. Anything left under it would show up in the new channel.
  const attachments::Target five{id, 5};
  const auto folder = desktop().profile.dirs.state / std::string(attachments::kStagingFolder);
  std::filesystem::create_directories(folder);
  const auto staged = folder / "1-2";
  std::ofstream(staged) << "bytes";
  open(5);
  type_in_composer("draft for five");
  // Moves on to the root before the removal, so the words for channel 5 are a stored draft and not
  // the composer's current text. The next test covers the shown channel.
  open(0);
  // Points at a real file in the staging folder, which has to be deleted along with the
  // attachment. The queued file below lies outside that folder.
  desktop().composer_attachments[five] = {{1, attachments::FileAttachment{"a", staged, 5, true}}};
  desktop().composer_send_options[five] = {false, 2};
  desktop().composer_notice = compose::ComposerNotice{id, 5, "Could not attach b.png: no."};
  // Ready to go: only its server's next turn is awaited.
  desktop().outgoing_queue.push_back(
      {id,
       5,
       262'144,
       5'000,
       "queued for five",
       {{2, attachments::FileAttachment{"b.txt", "/files/b.txt", 3, false}}},
       "5",
       {},
       {},
       false});

  // The channel goes and a new one takes its id, within one batch.
  apply({removed(5), added(5, "Another five")});
  ASSERT_TRUE(client().servers.front().find_conversation(5));
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_EQ(client().servers.front().status, std::string(kConversationRemoved));
  // Sends by hand after the batch: the queue being empty must also mean that no confirmation and
  // no file offer comes out of it.
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_TRUE(desktop().root_view.sent_confirmations.empty());
  EXPECT_TRUE(offered_.empty());
  EXPECT_FALSE(std::filesystem::exists(staged));

  open(5);
  EXPECT_EQ(composer_text(), "");
  EXPECT_FALSE(desktop().composer_attachments.contains(five));
  EXPECT_FALSE(desktop().composer_send_options.contains(five));
  EXPECT_FALSE(desktop().composer_notice);
  EXPECT_EQ(client().selected_conversation, 5);
}

// The user's unsent text in the channel shown when it goes is theirs: it comes along to the
// conversation shown instead (when that one has no draft of its own), never under the dead id.
TEST_F(RemovedChannels, TheTextOfTheShownChannelGoesAlongToTheConversationShownInstead) {
  struct Case {
    const char* name;
    bool editing;
    bool taken_again_in_the_batch;
  };
  for (const Case& c : {Case{"typed", false, false}, Case{"editing", true, false},
                        Case{"id taken again at once", false, true}}) {
    SCOPED_TRACE(c.name);
    // The cases share one Desktop, so servers, selection, drafts and composer text are cleared
    // each time. A draft left by one case would change which text the next one ends with.
    client().servers.clear();
    client().selected_server.reset();
    desktop().drafts.clear();
    type_in_composer("");
    auto& e = add(uid('1'));
    channel(e, 5, 0, "Five");
    const std::string id = e.id;
    open(5);
    type_in_composer("my words");
    if (c.editing) {
      selection::EditingDraft editing;
      // While an older message is edited, the composer shows the edit and the user's own words
      // wait here. Those words are what must come along; the edited text belongs to a message in
      // the removed channel.
      editing.replaced_draft = "my words";
      editing.server_key = id;
      editing.conversation = 5;
      desktop().editing = std::move(editing);
      type_in_composer("an older message, edited");
    }
    std::vector<model::ClientUpdate> batch{removed(5)};
    if (c.taken_again_in_the_batch) batch.push_back(added(5, "Another five"));
    apply(std::move(batch));
    EXPECT_EQ(client().selected_conversation, 0);
    EXPECT_EQ(composer_text(), "my words");
    EXPECT_FALSE(desktop().editing);
    EXPECT_FALSE(desktop().drafts.contains({id, 5}));

    // Except where the batch already did it, the id is taken now, so that opening 5 reaches a new
    // channel in all three cases and shows an empty composer.
    if (!c.taken_again_in_the_batch) apply({added(5, "Another five")});
    open(5);
    EXPECT_EQ(composer_text(), "");
    open(0);
    EXPECT_EQ(composer_text(), "my words");
  }

  // A draft of the conversation shown instead stays, and the moved words follow it: they were
  // lost. The composer says why they are there, and no longer has the keys, so what is typed on
  // does not go on into the other conversation's message unseen.
  client().servers.clear();
  client().selected_server.reset();
  desktop().drafts.clear();
  auto& e = add(uid('1'));
  channel(e, 5, 0, "Five");
  // Typing in the root first and then opening 5 leaves a draft of its own with the conversation
  // that will be shown next. The two texts are then joined by a line break, the root's draft
  // first.
  open(0);
  type_in_composer("root draft");
  open(5);
  type_in_composer("words for five");
  // Given the focus on purpose and checked, since the last expectation, that the composer lost it,
  // would otherwise hold from the start.
  desktop().composer.read(h_.app()).focus(window());
  ASSERT_TRUE(desktop().composer.read(h_.app()).focus_handle().is_focused(window()));
  apply({removed(5)});
  EXPECT_EQ(client().selected_conversation, 0);
  EXPECT_EQ(composer_text(), "root draft\nwords for five");
  ASSERT_TRUE(desktop().composer_notice);
  EXPECT_EQ(desktop().composer_notice->text, kMovedDraft);
  EXPECT_EQ(desktop().composer_notice->conversation, 0);
  EXPECT_FALSE(desktop().composer.read(h_.app()).focus_handle().is_focused(window()));
}

}  // namespace
}  // namespace marvek::desktop::state
