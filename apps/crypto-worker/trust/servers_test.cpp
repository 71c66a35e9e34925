/*
 * Exercises the rules that read and change a server's stored state: opening, binding an account,
 * monitoring the own labels, recording findings, and keeping contacts and aliases. The tests build
 * that state in memory, call the free functions on it and compare fields, in places against a copy
 * taken beforehand so that unwanted changes show up too. The helpers at the top make small
 * directory values and histories whose epochs follow from their versions, so expected answers can
 * be worked out by hand. The two monitoring tables run every case on a fresh server.
 */
#include "crypto-worker/trust/servers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::trust {
namespace {

using state::ByteString;
using state::ServerState;

// Account ids are 16 bytes, and monitoring refuses the empty account of a guest. The two ids
// differ in every byte, so a label bound to kOther counts as foreign.
const Bytes kAccount(16, 0xAA);
const Bytes kOther(16, 0xBB);

ByteString bytes(std::initializer_list<std::uint8_t> b) { return ByteString{Bytes(b)}; }

// A directory value of format 1 whose data is one byte.
DirectoryValue value(std::uint8_t tag) { return DirectoryValue{1, Bytes{tag}}; }
// The form that published lists and checkpoints hold: encoded(5) is the bytes 00 01 00 01 05,
// which are format 1, length 1 and the tag.
ByteString encoded(std::uint8_t tag) { return ByteString{encode_directory_value(value(tag))}; }

// A history newest first from (version, value tag) pairs; the epoch is ten times the version.
std::vector<LabelVersion> history(std::initializer_list<std::pair<std::uint64_t, std::uint8_t>> v) {
  // The pairs are kept in the order given, so callers write them newest first and without gaps:
  // {{5, 5}, {4, 4}} yields versions 5 and 4 at epochs 50 and 40. MonitoringRefusals passes a gap
  // to get BadHistory.
  std::vector<LabelVersion> out;
  for (const auto& [version, tag] : v) out.push_back({version, version * 10, value(tag)});
  return out;
}

// A history of the lookup label: true binds it to kAccount.
std::vector<LabelVersion> label_history(std::uint64_t newest, std::initializer_list<bool> binds) {
  std::vector<LabelVersion> out;
  // Versions count down from newest: label_history(3, {true, true, false}) binds 3 and 2 to
  // kAccount and 1 to kOther, at epochs 30, 20 and 10. Keep newest at least as large as the number
  // of flags so that versions stay at 1 or above.
  std::uint64_t version = newest;
  for (bool ours : binds) {
    out.push_back({version, version * 10, DirectoryValue{2, ours ? kAccount : kOther}});
    --version;
  }
  return out;
}

// Has both an account and a registration, which label monitoring demands. The number 42 reappears
// in an expected alarm text, and the name is lowercase because a requested name is lowercased
// before it is compared.
ServerState bound_server() {
  ServerState s;
  s.label = "L";
  s.descriptor = bytes({1});
  s.account = ByteString{kAccount};
  s.registration = state::Registration{42, "alice"};
  return s;
}

// Gives an empty text for a Progress answer, so failure messages can print either alternative
// without std::get throwing.
std::string text_of(const MonitorAnswer& answer) {
  return std::holds_alternative<std::string>(answer) ? std::get<std::string>(answer) : "";
}

// A first open stores all four parts of the request. A later open of the same key with another
// descriptor is an error, yet it still leaves its mark in the stored state.
TEST(ServerRules, OpeningCreatesAcceptsAndGuardsTheDescriptor) {
  state::State st;
  const OpenServer open{"Label", Bytes{1, 2}, kAccount, state::Registration{7, "Al"}};
  auto opened = open_server(st, "k", open);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->label, "Label");
  EXPECT_EQ((*opened)->descriptor.bytes, (Bytes{1, 2}));
  EXPECT_EQ((*opened)->account.bytes, kAccount);
  EXPECT_EQ((*opened)->registration, (state::Registration{7, "Al"}));

  // Another descriptor: only the misbehaviour changes, and the open is refused with its text.
  const ServerState before = **opened;
  auto changed = open_server(st, "k", {"New", Bytes{9}, kOther, std::nullopt});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), kDescriptorChanged);
  // Pins the length of the text, so an accidental edit to the constant fails here even though the
  // other checks compare the constant with itself.
  EXPECT_EQ(kDescriptorChanged.size(), 191u);
  // Comparing the whole state shows that the label, account and registration of the refused
  // request were not taken over.
  ServerState expected = before;
  expected.misbehaviour = std::string(kDescriptorChanged);
  EXPECT_EQ(st.servers.at("k"), expected);

  EXPECT_EQ(find_server(st, "nope").error().message(),
            "not connected to this server's key-transparency log");
  EXPECT_EQ(forget_server(st, "nope").error().message(),
            "not connected to this server's key-transparency log");
  EXPECT_TRUE(forget_server(st, "k"));
  EXPECT_TRUE(st.servers.empty());
}

// Fills every field that a change could wrongly keep or wrongly clear, then reopens with the same
// descriptor three times: same owner, new registration, new account. Each step clears more than
// the one before.
TEST(ServerRules, AChangedAccountOrRegistrationEmptiesWhatBelongedToTheOldOne) {
  state::State st;
  // The reference names the entry inside the map, so the later checks on s see what open_server
  // did to it.
  ServerState& s = st.servers["k"] = bound_server();
  s.statement = bytes({5});
  s.published = {encoded(1)};
  s.checkpoint = state::Checkpoint{1, 10, encoded(1)};
  s.last_monitor_ms = 99;
  s.alarm = "a";
  s.misbehaviour = "m";
  s.labels["reg"] = {1, 10};
  s.heads = {bytes({7})};
  s.target = bytes({8});
  s.evidence = {bytes({9})};
  s.contacts["c"] = {};
  s.aliases[1] = "c";
  s.witness.offered = true;

  // With account and registration unchanged, the new label is the sole difference; kept gets the
  // same label and must then equal the state.
  ServerState kept = s;
  ASSERT_TRUE(open_server(st, "k", {"L2", Bytes{1}, kAccount, s.registration}));
  kept.label = "L2";
  EXPECT_EQ(s, kept);

  // Going from registration 42 to 43 drops the label checkpoints, which were made for the old
  // registration. The alarm stays, since the account is still the same.
  ASSERT_TRUE(open_server(st, "k", {"L2", Bytes{1}, kAccount, state::Registration{43, "alice"}}));
  EXPECT_TRUE(s.labels.empty());
  EXPECT_EQ(s.alarm, "a");

  // Refilled because the previous step emptied it; otherwise the check after the account change
  // would pass without proving anything.
  s.labels["reg"] = {1, 10};
  ASSERT_TRUE(open_server(st, "k", {"L2", Bytes{1}, kOther, state::Registration{43, "alice"}}));
  EXPECT_EQ(s.account.bytes, kOther);
  EXPECT_TRUE(s.statement.bytes.empty());
  EXPECT_TRUE(s.published.empty());
  EXPECT_FALSE(s.checkpoint);
  EXPECT_FALSE(s.alarm);
  EXPECT_TRUE(s.labels.empty());
  // From here on the fields belong to the server and its log or to other people, not to the old
  // account, so they outlive the change.
  EXPECT_EQ(s.last_monitor_ms, 99u);
  EXPECT_EQ(s.misbehaviour, "m");
  EXPECT_EQ(s.heads, kept.heads);
  EXPECT_EQ(s.target, kept.target);
  EXPECT_EQ(s.evidence, kept.evidence);
  EXPECT_EQ(s.contacts, kept.contacts);
  EXPECT_EQ(s.aliases, kept.aliases);
  EXPECT_EQ(s.witness, kept.witness);
}

// The limit counts stored servers, not calls to open: a known key can be opened again when the
// list is full.
TEST(ServerRules, AtMost1024Servers) {
  state::State st;
  for (int i = 0; i < 1024; ++i) {
    // The keys run from "0000" to "1023", so "0007" below is already present and "new" is not.
    ASSERT_TRUE(open_server(st, fmt::format("{:04}", i), {"L", Bytes{1}, {}, std::nullopt}));
  }
  EXPECT_TRUE(open_server(st, "0007", {"L", Bytes{1}, {}, std::nullopt}));
  auto refused = open_server(st, "new", {"L", Bytes{1}, {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "too many servers");
  EXPECT_EQ(st.servers.size(), 1024u);
}

TEST(ServerRules, HeadsAndAudits) {
  ServerState s = bound_server();
  kt::SignedHead head;
  head.epoch = 3;
  head.signature = Bytes(64, 1);
  const Bytes good = kt::codec::encode_signed_head(head);
  // Ensures that the unpadded head is within the limit, so the padded copy below differs from it
  // in being too long.
  ASSERT_LE(good.size(), state::kMaxSignedHeadBytes);
  Bytes too_long = good;
  too_long.resize(state::kMaxSignedHeadBytes + 1);
  // One usable head, one a byte over the limit and one that does not decode. The last two are left
  // out of the result without failing the call.
  s.heads = {ByteString{good}, ByteString{too_long}, bytes({1, 2, 3})};
  const auto usable = usable_heads(s);
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0].epoch, 3u);

  // The target waits for an audit to finish: storing verified heads leaves it alone, while
  // complete_audit replaces the heads and clears it.
  await_audit(s, Bytes{4});
  EXPECT_EQ(s.target, bytes({4}));
  set_verified_heads(s, {bytes({5})});
  EXPECT_EQ(s.target, bytes({4}));
  complete_audit(s, {bytes({5}), bytes({6})});
  EXPECT_TRUE(s.target.bytes.empty());
  EXPECT_EQ(s.heads, (std::vector<ByteString>{bytes({5}), bytes({6})}));
}

TEST(ServerRules, BindingAndPublishedValues) {
  // A default state has an empty account, which is what makes it a guest. The refusal must come
  // before the statement is written.
  ServerState guest;
  EXPECT_EQ(bind_account(guest, bytes({1}), Bytes{1}).error().message(),
            "a guest has no account to bind");
  EXPECT_TRUE(guest.statement.bytes.empty());

  ServerState s = bound_server();
  // Binding 10, 11 and 10 again moves the repeated value to the back instead of listing it twice,
  // giving 11, 10. The back of the list is the latest binding, and the statement is the last one
  // passed.
  ASSERT_TRUE(bind_account(s, bytes({1}), Bytes{10}));
  ASSERT_TRUE(bind_account(s, bytes({2}), Bytes{11}));
  ASSERT_TRUE(bind_account(s, bytes({3}), Bytes{10}));
  EXPECT_EQ(s.statement, bytes({3}));
  EXPECT_EQ(s.published, (std::vector<ByteString>{bytes({11}), bytes({10})}));
  // Adds the 15 values 12 to 26 to the two already listed. That makes 17 against a limit of 16, so
  // the front entry goes.
  for (std::uint8_t v = 12; v < 27; ++v) ASSERT_TRUE(bind_account(s, {}, Bytes{v}));
  ASSERT_EQ(s.published.size(), 16u);
  EXPECT_EQ(s.published.front(), bytes({10}));  // the 17th distinct value pushed out 11
  EXPECT_EQ(s.published.back(), bytes({26}));

  // A listed value is accepted wherever it stands, here at the front. Value 11 was bound by this
  // device too, but it has left the list and is now refused.
  EXPECT_TRUE(check_publication(s, Bytes{10}));
  EXPECT_EQ(check_publication(s, Bytes{11}).error().message(),
            "the server would publish a binding this device did not make");
}

// The last entry means the latest binding to the monitoring rules, so a queued value must not take
// its place.
TEST(ServerRules, QueuedValuesGoBeforeTheLatestBinding) {
  std::vector<ByteString> published;
  queue_pending_value(published, Bytes{1});
  EXPECT_EQ(published, (std::vector<ByteString>{bytes({1})}));
  // Value 2 goes in front of 1, and queuing 1 again changes nothing because it is listed.
  queue_pending_value(published, Bytes{2});
  queue_pending_value(published, Bytes{1});
  EXPECT_EQ(published, (std::vector<ByteString>{bytes({2}), bytes({1})}));
  published.clear();
  for (std::uint8_t v = 0; v < 16; ++v) published.push_back(bytes({v}));
  // 99 is inserted before 15, making 17 entries, and then 0 is dropped from the front. That shifts
  // 99 from index 15 to 14 and leaves 15 last.
  queue_pending_value(published, Bytes{99});
  ASSERT_EQ(published.size(), 16u);
  EXPECT_EQ(published.front(), bytes({1}));
  EXPECT_EQ(published[14], bytes({99}));
  EXPECT_EQ(published.back(), bytes({15}));
}

// Own versions are those whose value is in the published list. A foreign version after the
// starting point raises the alarm, while a log that contradicts the checkpoint is recorded as
// misbehaviour.
TEST(ServerRules, MonitoringTheOwnAccountLabel) {
  const auto alarm = [](std::uint64_t version, std::uint64_t epoch) {
    return "Someone else's key was bound to your account on this server (own key changed "
           "without this identity: version " +
           std::to_string(version) + " at epoch " + std::to_string(epoch) +
           "). If this wasn't you, the server or someone with access to it is impersonating you.";
  };
  const std::string kAlarm4 = alarm(4, 40);
  // One server state before the call, the history fed to it, and the answer and fields expected
  // afterwards. An empty checkpoint_after means that none may be stored.
  struct Case {
    std::string name;
    std::vector<ByteString> published;
    std::optional<state::Checkpoint> checkpoint;
    std::vector<LabelVersion> history;
    MonitorAnswer answer;
    std::optional<state::Checkpoint> checkpoint_after;
    std::optional<std::string> alarm_after;
    std::optional<std::string> misbehaviour_after;
  };
  // Uses the same epoch rule as history(), so cp(4, 4) agrees with the pair {4, 4}. The case with
  // epoch 41 spells out its checkpoint to break that match.
  const auto cp = [](std::uint64_t version, std::uint8_t tag) {
    return state::Checkpoint{version, version * 10, encoded(tag)};
  };
  // The flag in Progress tells whether the newest version carries the last published value. In the
  // first case 3 is the earliest version with a published value, so foreign version 4 raises the
  // alarm although version 5 is ours again. In the second the start is version 2, so foreign
  // version 1 is ignored. Without a checkpoint or a match there is no starting point, hence
  // neither alarm nor checkpoint. With a checkpoint at 4 and an empty list, version 5 is foreign.
  // Alarms and findings leave the checkpoint where it was.
  const std::vector<Case> cases = {
      // Without a checkpoint the check starts at the oldest published value.
      {"a version after the oldest published one was not made here",
       {encoded(5), encoded(3)},
       {},
       history({{5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}}),
       kAlarm4,
       {},
       kAlarm4,
       {}},
      {"versions before the oldest published one prove nothing",
       {encoded(3), encoded(5)},
       {},
       history({{4, 5}, {3, 5}, {2, 3}, {1, 1}}),
       Progress{4, true},
       cp(4, 5),
       {},
       {}},
      {"nothing published in the history",
       {encoded(9)},
       {},
       history({{5, 5}, {4, 4}}),
       Progress{5, false},
       {},
       {},
       {}},
      {"no checkpoint and nothing published",
       {},
       {},
       history({{2, 2}, {1, 1}}),
       Progress{2, false},
       {},
       {},
       {}},
      {"newest is published but not the latest binding",
       {encoded(5), encoded(9)},
       {},
       history({{5, 5}, {4, 5}}),
       Progress{5, false},
       cp(5, 5),
       {},
       {}},
      {"newest is the latest binding",
       {encoded(3), encoded(5)},
       {},
       history({{5, 5}, {4, 3}, {3, 3}}),
       Progress{5, true},
       cp(5, 5),
       {},
       {}},
      {"from a checkpoint",
       {encoded(4), encoded(5)},
       cp(3, 1),
       history({{5, 5}, {4, 4}, {3, 1}}),
       Progress{5, true},
       cp(5, 5),
       {},
       {}},
      {"checkpoint beyond the newest version",
       {encoded(5)},
       cp(7, 5),
       history({{5, 5}, {4, 4}}),
       went_back_text(7, 5),
       cp(7, 5),
       {},
       went_back_text(7, 5)},
      {"checkpoint older than the history",
       {encoded(5)},
       cp(2, 5),
       history({{5, 5}, {4, 4}}),
       changed_version_text(2),
       cp(2, 5),
       {},
       changed_version_text(2)},
      {"checkpoint with another value",
       {encoded(5)},
       cp(4, 9),
       history({{5, 5}, {4, 4}}),
       changed_version_text(4),
       cp(4, 9),
       {},
       changed_version_text(4)},
      {"checkpoint with another epoch",
       {encoded(5)},
       state::Checkpoint{4, 41, encoded(4)},
       history({{5, 5}, {4, 4}}),
       changed_version_text(4),
       state::Checkpoint{4, 41, encoded(4)},
       {},
       changed_version_text(4)},
      {"nothing published at all",
       {},
       cp(4, 4),
       history({{5, 5}, {4, 4}}),
       alarm(5, 50),
       cp(4, 4),
       alarm(5, 50),
       {}},
  };
  for (const auto& c : cases) {
    ServerState s = bound_server();
    s.published = c.published;
    s.checkpoint = c.checkpoint;
    // A start value other than the 500 passed as the time, so the check below can tell whether the
    // call stamped it.
    s.last_monitor_ms = 1;
    auto answer = monitor_own_account(s, c.history, 500);
    // Alarms and findings are answers, not errors; an error here would mean that the check could
    // not be made.
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.name << ": " << text_of(*answer);
    EXPECT_EQ(s.checkpoint, c.checkpoint_after) << c.name;
    // In these cases the time is stamped exactly when the checkpoint moves. A Progress that stores
    // no checkpoint leaves the old time, as do alarms and findings.
    EXPECT_EQ(s.last_monitor_ms, c.checkpoint_after == c.checkpoint ? 1u : 500u) << c.name;
    EXPECT_EQ(s.alarm, c.alarm_after) << c.name;
    EXPECT_EQ(s.misbehaviour, c.misbehaviour_after) << c.name;
  }
}

// Inputs that cannot be judged give an error instead of an alarm. The steps change one shared
// state in turn, so their order matters.
TEST(ServerRules, MonitoringRefusals) {
  ServerState s = bound_server();
  // Three bytes are one short of the four-byte header, so the stored checkpoint value itself fails
  // to decode.
  s.checkpoint = state::Checkpoint{1, 10, bytes({0, 1, 0})};
  EXPECT_EQ(monitor_own_account(s, history({{1, 1}}), 0).error().message(),
            "a directory value is shorter than its header");
  // Removed so that the calls below get as far as the history. An empty history and a jump from
  // version 5 to 3 are both BadHistory.
  s.checkpoint.reset();
  EXPECT_EQ(monitor_own_account(s, {}, 0).error().kind(), TrustError::Kind::BadHistory);
  EXPECT_EQ(monitor_own_account(s, history({{5, 1}, {3, 1}}), 0).error().kind(),
            TrustError::Kind::BadHistory);
  EXPECT_EQ(monitor_own_label(s, std::nullopt, {}).error().kind(), TrustError::Kind::BadHistory);
  // Has a registration but no account, so the refusal is about the account id and not about the
  // registration.
  ServerState guest;
  guest.registration = state::Registration{1, "a"};
  EXPECT_EQ(monitor_own_account(guest, history({{1, 1}}), 0).error().message(),
            "an account id is 16 bytes");
  EXPECT_EQ(monitor_own_label(guest, std::nullopt, history({{1, 1}})).error().message(),
            "an account id is 16 bytes");
  s.registration.reset();
  EXPECT_EQ(monitor_own_label(s, std::nullopt, history({{1, 1}})).error().message(),
            "no registration to monitor on this server");
  s.registration = state::Registration{1, "alice"};
  EXPECT_EQ(monitor_own_label(s, std::string("bob"), history({{1, 1}})).error().message(),
            "not our name on this server");
  // The stored name matches the lowercased request, which leaves the length of 129 as the ground
  // for refusal. The empty name below is matched in the same way and gets the same text.
  s.registration = state::Registration{1, std::string(129, 'a')};
  EXPECT_EQ(monitor_own_label(s, std::string(129, 'A'), history({{1, 1}})).error().message(),
            "the name is too long for a label");
  s.registration = state::Registration{1, ""};
  EXPECT_EQ(monitor_own_label(s, std::string(), history({{1, 1}})).error().message(),
            "the name is too long for a label");
}

// A lookup label binds to an account id instead of a key, so the question is whether the versions
// after the stored entry still name kAccount.
TEST(ServerRules, MonitoringTheOwnLookupLabels) {
  const auto alarm = [](std::string_view shown, std::uint64_t version) {
    return fmt::format(
        "The server bound {} to another account (version {} at epoch {}). People who look you up "
        "by it would reach someone else.",
        shown, version, version * 10);
  };
  // An empty entry means that the label has no stored checkpoint yet, which is also what an empty
  // entry_after expects.
  struct Case {
    std::string name;
    std::optional<state::LabelCheckpoint> entry;
    std::vector<LabelVersion> history;
    MonitorAnswer answer;
    std::optional<state::LabelCheckpoint> entry_after;
    std::optional<std::string> alarm_after;
    std::optional<std::string> misbehaviour_after;
  };
  // Without an entry, a newest version bound elsewhere proves nothing, so the flag is false and no
  // entry is made. Once an entry exists, a later foreign version is an alarm that names the
  // earliest one: with the entry at 2 and versions 3 and 4 foreign, it reports 3. An entry at
  // version 5 when the newest is 4, at epoch 31 instead of 30, or now bound to kOther contradicts
  // what was seen before and counts as misbehaviour.
  const std::vector<Case> cases = {
      {"no entry, the two newest bind here",
       {},
       label_history(3, {true, true, false}),
       Progress{3, true},
       state::LabelCheckpoint{3, 30},
       {},
       {}},
      {"no entry, the newest binds elsewhere",
       {},
       label_history(3, {false, true, true}),
       Progress{3, false},
       {},
       {},
       {}},
      {"entry at 2, then two foreign versions",
       state::LabelCheckpoint{2, 20},
       label_history(4, {false, false, true, true}),
       alarm("your registration number #42", 3),
       state::LabelCheckpoint{2, 20},
       alarm("your registration number #42", 3),
       {}},
      {"entry advances",
       state::LabelCheckpoint{2, 20},
       label_history(4, {true, true, true}),
       Progress{4, true},
       state::LabelCheckpoint{4, 40},
       {},
       {}},
      {"entry beyond the newest version",
       state::LabelCheckpoint{5, 50},
       label_history(4, {true, true}),
       changed_version_text(5),
       state::LabelCheckpoint{5, 50},
       {},
       changed_version_text(5)},
      {"entry with another epoch",
       state::LabelCheckpoint{3, 31},
       label_history(4, {true, true}),
       changed_version_text(3),
       state::LabelCheckpoint{3, 31},
       {},
       changed_version_text(3)},
      {"entry bound elsewhere now",
       state::LabelCheckpoint{3, 30},
       label_history(4, {true, false}),
       changed_version_text(3),
       state::LabelCheckpoint{3, 30},
       {},
       changed_version_text(3)},
  };
  for (const auto& c : cases) {
    ServerState s = bound_server();
    // Passing no name checks the registration label, whose entry is kept under "reg".
    if (c.entry) s.labels["reg"] = *c.entry;
    auto answer = monitor_own_label(s, std::nullopt, c.history);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.name << ": " << text_of(*answer);
    const auto it = s.labels.find("reg");
    // Turns a missing entry into an empty optional, so both outcomes compare with entry_after.
    EXPECT_EQ(it == s.labels.end() ? std::nullopt : std::optional(it->second), c.entry_after)
        << c.name;
    EXPECT_EQ(s.alarm, c.alarm_after) << c.name;
    EXPECT_EQ(s.misbehaviour, c.misbehaviour_after) << c.name;
  }

  // The name label is lowercased and shown by the name.
  ServerState s = bound_server();
  // The three calls build on each other. The first finds the newest version foreign with no entry
  // and stays quiet, the second stores an entry at version 2, and only then does foreign version 3
  // raise the alarm.
  auto named = monitor_own_label(s, std::string("ALICE"), label_history(2, {false, true}));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, MonitorAnswer(Progress{2, false}));
  auto again = monitor_own_label(s, std::string("Alice"), label_history(2, {true, true}));
  ASSERT_TRUE(again);
  EXPECT_EQ(s.labels.at("name:alice"), (state::LabelCheckpoint{2, 20}));
  auto moved = monitor_own_label(s, std::string("alice"), label_history(3, {false, true, true}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(text_of(*moved), alarm("your name \"alice\"", 3));
}

TEST(ServerRules, ContradictionsEvidenceAndDismissal) {
  ServerState s = bound_server();
  // Texts and evidence are kept differently: the latest text replaces the one before, while
  // evidence collects up to 16 items and then takes no more. Of items 0 to 16, the last one stored
  // is therefore 15.
  for (std::uint8_t i = 0; i < 17; ++i) {
    record_contradiction(s, fmt::format("finding {}", i), bytes({i}));
  }
  EXPECT_EQ(s.misbehaviour, "finding 16");
  ASSERT_EQ(s.evidence.size(), 16u);
  EXPECT_EQ(s.evidence.back(), bytes({15}));
  record_contradiction(s, "no evidence");
  EXPECT_EQ(s.misbehaviour, "no evidence");
  s.alarm = "a";
  // Dismissing clears both texts but keeps the evidence.
  dismiss_alarms(s);
  EXPECT_FALSE(s.alarm);
  EXPECT_FALSE(s.misbehaviour);
  EXPECT_EQ(s.evidence.size(), 16u);
}

TEST(ServerRules, AliasesAndContacts) {
  ServerState s = bound_server();
  // Fills the alias list with numbers 0 to 9999, all pointing to "a". A new number is then dropped
  // without an error.
  for (std::uint32_t i = 0; i < 10'000; ++i) s.aliases.emplace(i, "a");
  record_alias(s, 20'000, "b");
  EXPECT_FALSE(s.aliases.contains(20'000));
  s.contacts["b"] = {};
  s.contacts["a"] = {};
  // Number 7 already belongs to "a", so nothing changed and no notice is due.
  record_alias(s, 7, "a");
  EXPECT_FALSE(s.contacts.at("a").notice);
  // A listed number can still be moved when the list is full. The notice goes to "b", the contact
  // now shown, and not to the former one.
  record_alias(s, 7, "b");
  EXPECT_EQ(s.aliases.at(7), "b");
  EXPECT_EQ(s.contacts.at("b").notice,
            "The server now shows another account for this person (registration #7). Treat them "
            "as someone new until you compare safety numbers.");
  EXPECT_FALSE(s.contacts.at("a").notice);

  ServerState t;
  // The result points at the stored contact, so setting direct through it is visible in the next
  // lookup.
  auto made = find_or_create_contact(t, "c0");
  ASSERT_TRUE(made);
  EXPECT_EQ(**made, state::Contact{});
  (*made)->direct = true;
  EXPECT_TRUE((*find_or_create_contact(t, "c0"))->direct);
  // "c0" and these 9,999 keys make 10,000 contacts. A new key is then refused, while an existing
  // one is still found.
  for (int i = 1; i < 10'000; ++i) t.contacts[fmt::format("{:032x}", i)];
  EXPECT_EQ(find_or_create_contact(t, "new").error().message(), "too many contacts on this server");
  EXPECT_TRUE(find_or_create_contact(t, "c0"));
}

TEST(ServerRules, LinkedServersAndTheStatusList) {
  // The Ed25519 base point serves as both keys.
  kt::LogDescriptor descriptor;
  // An Ed25519 point is 32 bytes with the low byte first; for the base point that is 58 followed
  // by 66 throughout.
  descriptor.signing_key.fill(0x66);
  descriptor.signing_key[0] = 0x58;
  descriptor.suite_params.assign(descriptor.signing_key.begin(), descriptor.signing_key.end());
  const Bytes good = kt::codec::encode_log_descriptor(descriptor);
  state::State st;
  // The first entry carries a descriptor that decodes; the second holds two bytes that do not, and
  // it is skipped without stopping the rest.
  const std::vector<state::LinkedServer> linked = {
      {"b", "B", ByteString{good}, ByteString{kAccount}, bytes({1})},
      {"x", "X", bytes({1, 2}), {}, {}},
  };
  add_linked_servers(st, linked);
  ASSERT_EQ(st.servers.size(), 1u);
  // Fields not set here keep their defaults, so the comparison also shows that a linked server
  // arrives without registration, checkpoint or alarm.
  ServerState expected;
  expected.label = "B";
  expected.descriptor = ByteString{good};
  expected.account = ByteString{kAccount};
  expected.statement = bytes({1});
  EXPECT_EQ(st.servers.at("b"), expected);

  // Server "b" has nothing to report and is left out. "c" has both texts, and the alarm is the one
  // shown.
  st.servers["a"].label = "A";
  st.servers["a"].misbehaviour = "m";
  st.servers["c"].label = "C";
  st.servers["c"].misbehaviour = "m";
  st.servers["c"].alarm = "alarm";
  EXPECT_EQ(server_alarms(st), (std::vector<ServerAlarm>{{"a", "A", "m"}, {"c", "C", "alarm"}}));
}

}  // namespace
}  // namespace marvek::crypto_worker::trust
