/*
 * Drives open_server and audit_server on a worker whose proof checks are answered from tables in
 * kt_, and compares each outcome with the server record it leaves behind. Opening stores a first
 * head at once, but keeps a newer one as `target` and asks for an audit; audits then move `heads`
 * forward, in steps if need be, until the target is reached. Tests read and prepare that record
 * through server(), and restart() reloads it, so what is checked afterwards was saved and not
 * merely held in memory. Two tests call the witness policy and freshness functions directly.
 */
#include "crypto-worker/worker/servers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/errors.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;
namespace sc = c::server_check;
using kt::KtError;
using testing::descriptor_one_byte_off;

// The fixture's heads are signed around 1 s after the epoch began; the clock stays near them so
// that they pass as fresh.
constexpr std::uint64_t kNow = 10'000;

// Keeps the worker on a fixed clock, from set-up and across restarts. A test that installs a clock
// of its own would be back at kNow after restart(), so the two tests that do this never restart.
class ServerRequests : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    worker_->now_ms = [] { return kNow; };
  }
  // Hides the base class's restart(), so that a plain restart() in a test also sets the clock
  // again. Without this, the freshness checks after a restart would depend on whatever clock the
  // base leaves.
  void restart() {
    ServerFixture::restart();
    worker_->now_ms = [] { return kNow; };
  }
  // Decodes the fixture's head for the epoch, changes only its time and encodes it again, so the
  // root stays the same and no new signature is made. The decoded value is used unchecked:
  // head(epoch) has to be decodable.
  Bytes head_issued_at(std::uint64_t epoch, std::uint64_t issued_at_ms) const {
    auto decoded = kt::codec::decode_signed_head(head(epoch));
    decoded->issued_at_ms = issued_at_ms;
    return kt::codec::encode_signed_head(*decoded);
  }
};

// The whole outcome as text, so that a failed comparison shows it.
std::string describe(const c::ServerCheck& outcome) {
  // HeadVerified{3, WitnessingOff{}} becomes "verified 3 off" and AuditNeeded{3, 9} becomes "audit
  // 3..9". Two outcomes with equal text count as equal in the tests, so a field added to a form
  // has to be printed here to be compared.
  return std::visit(
      [](const auto& form) -> std::string {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, sc::HeadVerified>) {
          std::string witness = std::visit(
              [](const auto& w) -> std::string {
                using W = std::decay_t<decltype(w)>;
                if constexpr (std::is_same_v<W, c::witness_status::WitnessedUntil>) {
                  return "until " + std::to_string(w.time_ms);
                } else if constexpr (std::is_same_v<W, c::witness_status::WitnessNotice>) {
                  return "notice " + w.text;
                } else if constexpr (std::is_same_v<W, c::witness_status::WitnessOk>) {
                  return "ok";
                } else {
                  return "off";
                }
              },
              form.witnesses);
          return "verified " + std::to_string(form.epoch) + " " + witness;
        } else if constexpr (std::is_same_v<T, sc::AuditNeeded>) {
          return "audit " + std::to_string(form.from_epoch) + ".." + std::to_string(form.to_epoch);
        } else if constexpr (std::is_same_v<T, sc::VerificationFailed>) {
          return "failed: " + form.text;
        } else {
          // MisbehaviourFound arrives here as the form not named above. Another form with a `text`
          // would be printed as misbehaviour too, so a new one needs its own branch.
          return "misbehaviour: " + form.text;
        }
      },
      outcome);
}
// The preprocessor splits arguments at commas inside braces but not inside parentheses. An
// expected value such as sc::AuditNeeded{3, 9} therefore has to be wrapped as c::ServerCheck(...).
#define EXPECT_CHECK(actual, expected) EXPECT_EQ(describe(actual), describe(expected))
// Ends the test on a mismatch; meant for steps that the later checks build on.
#define ASSERT_CHECK(actual, expected) ASSERT_EQ(describe(actual), describe(expected))

// What opening with the default request yields: its head is for epoch 3, and its settings require
// no witness.
const c::ServerCheck kVerifiedOff3 = sc::HeadVerified{3, c::witness_status::WitnessingOff{}};

// The restart comes straight after the reply, so each field below must have been saved by then. A
// first head has no older one to be audited against, hence it goes into `heads` and `target` stays
// empty.
TEST_F(ServerRequests, OpeningStoresTheServerAndItsVerifiedHeadBeforeReplying) {
  c::request::OpenServer request = open_request();
  request.registration = c::Registration{12, "ada"};
  EXPECT_CHECK(open(request), kVerifiedOff3);
  restart();
  const state::ServerState& saved = server();
  EXPECT_EQ(saved.label, "Server");
  EXPECT_EQ(saved.descriptor.bytes, request.descriptor);
  EXPECT_EQ(saved.account.bytes, request.account_id);
  EXPECT_EQ(saved.registration, (state::Registration{12, "ada"}));
  EXPECT_EQ(saved.heads, heads_of({3}));
  EXPECT_TRUE(saved.target.bytes.empty());
}

// The settings are taken over before the descriptor is decoded, so they change in memory even
// though the request fails and no server entry appears.
TEST_F(ServerRequests, ARefusedDescriptorChangesOnlyTheSettings) {
  c::request::OpenServer request = open_request();
  request.descriptor = {1, 2, 3};
  request.settings.witnesses = {{"witness+key", true}};
  request.settings.max_age_hours = 5;
  const auto outcome = open(request);
  // Has to stop the test on another form, because std::get would then throw.
  ASSERT_TRUE(std::holds_alternative<sc::VerificationFailed>(outcome));
  EXPECT_EQ(std::get<sc::VerificationFailed>(outcome).text,
            "the server's log descriptor: " +
                kt::codec::decode_log_descriptor(request.descriptor).error().message());
  EXPECT_TRUE(worker_->identity.servers.empty());
  EXPECT_EQ(worker_->identity.witnessing.witnesses,
            (std::vector<state::WitnessSetting>{{"witness+key", true}}));
  EXPECT_EQ(worker_->identity.witnessing.max_age_hours, 5u);
  restart();  // nothing was saved
  EXPECT_EQ(worker_->identity.witnessing, state::KeyTransparencySettings{});
}

// The refused request also carries a new label and account id. Neither may reach the record: the
// misbehaviour text is the one thing that this request saves.
TEST_F(ServerRequests, ADescriptorDifferingInOneByteIsTheLogChangeAndKeepsTheStoredOne) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  c::request::OpenServer changed = open_request();
  changed.descriptor = descriptor_one_byte_off();
  changed.server_label = "Other";
  changed.account_id = Bytes(16, 0xb2);
  const std::string text(trust::kDescriptorChanged);
  EXPECT_CHECK(open(changed), c::ServerCheck(sc::MisbehaviourFound{text}));
  restart();
  EXPECT_EQ(server().descriptor.bytes, open_request().descriptor);
  EXPECT_EQ(server().label, "Server");
  EXPECT_EQ(server().account.bytes, Bytes(16, 0xa1));
  EXPECT_EQ(server().misbehaviour, text);
}

TEST_F(ServerRequests, ANewAccountIdResetsWhatBelongedToTheOldOneButNotTheMisbehaviour) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  // Gives each field that a reset could touch a value that is not empty, so that a reset is
  // visible. It writes to memory only; a later open has to save the record before restart() can
  // show it.
  auto fill = [&] {
    server().statement = {Bytes{1}};
    server().published = {{Bytes{2}}};
    server().checkpoint = state::Checkpoint{1, 2, {Bytes{3}}};
    server().alarm = "alarm";
    server().misbehaviour = "misbehaviour";
    server().labels["reg"] = {1, 2};
  };
  fill();
  const state::ServerState before = server();
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);  // the same account: nothing goes
  EXPECT_EQ(server(), before);

  c::request::OpenServer other = open_request();
  other.account_id = {};  // a guest id counts as a value too
  ASSERT_CHECK(open(other), kVerifiedOff3);
  restart();
  EXPECT_TRUE(server().account.bytes.empty());
  EXPECT_TRUE(server().statement.bytes.empty());
  EXPECT_TRUE(server().published.empty());
  EXPECT_FALSE(server().checkpoint);
  EXPECT_FALSE(server().alarm);
  EXPECT_TRUE(server().labels.empty());
  EXPECT_EQ(server().misbehaviour, "misbehaviour");

  // A changed registration empties the label checkpoints only.
  server().labels["reg"] = {1, 2};
  // The account id now equals the stored one, so the reset for a new account cannot be what
  // empties the labels.
  other.registration = c::Registration{4, "bo"};
  ASSERT_CHECK(open(other), kVerifiedOff3);
  EXPECT_TRUE(server().labels.empty());
}

TEST_F(ServerRequests, TheServerTableHoldsAtMost1024) {
  for (std::size_t i = 0; i < state::kMaxServers; ++i) {
    worker_->identity.servers.emplace("k" + std::to_string(i), state::ServerState{});
  }
  // Calls open_server itself because a full table gives an error in place of a ServerCheck. The
  // next request names "k5", which is among k0 to k1023, so it adds no entry and passes at the
  // limit.
  auto refused = open_server(*worker_, kt_, open_request(3, "new"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many servers");
  EXPECT_CHECK(open(open_request(3, "k5")), kVerifiedOff3);
  EXPECT_EQ(worker_->identity.servers.size(), state::kMaxServers);
}

TEST_F(ServerRequests, AHeadThatFailsIsTheRecordersOutcome) {
  // Makes kt_ refuse the head for epoch 3 by its signature; epochs without an entry pass.
  kt_.refused_heads.emplace(3, KtError::bad_head_signature());
  EXPECT_CHECK(open(open_request()),
               c::ServerCheck(sc::VerificationFailed{"the head's signature is invalid"}));
  restart();  // the new server was saved with its descriptor, but no head
  EXPECT_TRUE(server().heads.empty());
  EXPECT_FALSE(server().misbehaviour);

  // Two roots for one epoch: misbehaviour with its evidence.
  kt_.refused_heads.clear();
  // The second argument gives epoch 3 another root than the head that open_request() carries. The
  // table had to be cleared first, or the signature error would come before the comparison of
  // roots.
  server().heads = {{head(3, 9)}};
  const auto outcome = open(open_request());
  const std::string text = "the server signed two different roots for epoch 3";
  EXPECT_CHECK(outcome, c::ServerCheck(sc::MisbehaviourFound{text}));
  restart();
  EXPECT_EQ(server().misbehaviour, text);
  EXPECT_EQ(server().evidence.size(), 1u);
  // The head stored first stays; the conflicting one lives on only in the evidence.
  EXPECT_EQ(server().heads, (std::vector<state::ByteString>{{head(3, 9)}}));
}

TEST_F(ServerRequests, TheWitnessedCheckpointCanAskForAnAuditOrFail) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  // Maps the checkpoint bytes {7} to a step that asks for an audit from epoch 3 to 9. Bytes
  // without an entry, such as {8} below, make the check fail.
  kt_.checkpoints.emplace(Bytes{7}, trust::CheckpointStep(trust::CheckpointAudit{3, 9}));
  c::request::OpenServer request = open_request(9);
  request.witnessed_checkpoint = Bytes{7};
  EXPECT_CHECK(open(request), c::ServerCheck(sc::AuditNeeded{3, 9}));
  restart();
  // Head 9 waits as the target and does not enter `heads` until an audit has covered the way from
  // epoch 3.
  EXPECT_EQ(server().target.bytes, head(9));
  EXPECT_EQ(server().heads, heads_of({3}));

  // The request requires no witnesses, yet an offered checkpoint that does not check out still
  // fails the whole request.
  request.witnessed_checkpoint = Bytes{8};
  EXPECT_CHECK(open(request), c::ServerCheck(sc::VerificationFailed{
                                  "the server's checkpoint does not check out: not in the test's "
                                  "table"}));
}

TEST_F(ServerRequests, TheWitnessPolicyCountsTheRequiredWitnesses) {
  const std::string broken = "not a witness key";
  struct Case {
    state::KeyTransparencySettings settings;
    std::uint64_t required;
    std::uint64_t max_age_ms;
  };
  auto settings = [](std::vector<state::WitnessSetting> witnesses,
                     std::optional<std::uint32_t> required, std::uint32_t hours = 24) {
    state::KeyTransparencySettings s;
    s.default_witnesses = true;
    s.witnesses = std::move(witnesses);
    s.required = required;
    s.max_age_hours = hours;
    return s;
  };
  // An explicit `required` is used as given, even when it is 0 or exceeds the number of keys;
  // without one, the count comes from the enabled witnesses listed. The age is held between 1 and
  // 168 hours: 200 becomes 168 and 0 becomes 1.
  const Case cases[] = {
      // The default witnesses alone add nobody to wait for.
      {settings({}, std::nullopt), 0, 24 * 3'600'000},
      {settings({}, 2, 200), 2, 168 * 3'600'000},
      {settings({{broken, true}}, std::nullopt, 0), 1, 3'600'000},
      // A broken key counts once, even when listed twice, and even when also disabled.
      {settings({{broken, true}, {broken, true}, {broken, false}}, std::nullopt), 1,
       24 * 3'600'000},
      {settings({{broken, true}}, 0), 0, 24 * 3'600'000},
  };
  for (const auto& test : cases) {
    const trust::WitnessPolicy policy = trust::build_witness_policy(test.settings);
    // A broken key yields no usable key but is still counted as required in the cases without an
    // explicit number. Dropping it from the count as well would turn a mistyped key into no
    // witnessing at all.
    EXPECT_TRUE(policy.keys.empty());
    EXPECT_EQ(policy.required, test.required);
    EXPECT_EQ(policy.max_age_ms, test.max_age_ms);
    EXPECT_EQ(policy.clock_allowance_ms, 3'600'000u);
  }
}

TEST_F(ServerRequests, TheWitnessStatusComesFromTheServersWitnessRecord) {
  namespace w = c::witness_status;
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  worker_->identity.witnessing.required = 1;
  worker_->identity.witnessing.max_age_hours = 6;
  constexpr std::uint64_t now = 5'000'000;
  // The lambda can read `now` without capturing it because `now` is constexpr.
  worker_->now_ms = [] { return now; };
  auto witness = [](std::uint64_t until, std::optional<std::uint64_t> pending = std::nullopt,
                    std::optional<std::string> failure = std::nullopt,
                    std::optional<std::uint64_t> covered = std::nullopt) {
    state::Witness record;
    record.until_ms = until;
    record.pending_since_ms = pending;
    record.failure = std::move(failure);
    record.covered_epoch = covered;
    return record;
  };
  const std::string waiting(trust::kWitnessWaiting);
  struct Case {
    state::Witness witness;
    c::WitnessStatus status;
  };
  // Both limits are inclusive: a record is good while until_ms equals the clock, and a pending
  // checkpoint has 600'000 ms, ten minutes, before it draws a notice. A pending time 5 ms ahead of
  // the clock must not count as a long wait, which a plain unsigned subtraction would make of it.
  // A failure's text comes before both the age and the waiting notice.
  const Case cases[] = {
      {witness(0), w::WitnessOk{}},
      {witness(now, std::nullopt, std::nullopt, 3), w::WitnessedUntil{now}},
      {witness(now - 1, std::nullopt, std::nullopt, 3),
       w::WitnessNotice{
           "the witnesses' newest cosignatures for this server are older than 6 hours"}},
      {witness(now, now - 600'000, std::nullopt, 3), w::WitnessOk{}},
      {witness(now, now - 600'001, std::nullopt, 3), w::WitnessNotice{waiting}},
      {witness(now, now + 5, std::nullopt, 3), w::WitnessOk{}},
      {witness(now - 1, now - 600'001, "cosigned by nobody"),
       w::WitnessNotice{"cosigned by nobody"}},
  };
  for (const auto& test : cases) {
    server().witness = test.witness;
    EXPECT_EQ(trust::check_witness_freshness(*worker_, "s"), test.status);
  }
  EXPECT_EQ(trust::check_witness_freshness(*worker_, "unknown"), c::WitnessStatus(w::WitnessOk{}));
  // With no witness required the status is off, even though the record holds a failure and has run
  // out.
  worker_->identity.witnessing.required = 0;
  server().witness = witness(now - 1, std::nullopt, "cosigned by nobody");
  EXPECT_EQ(trust::check_witness_freshness(*worker_, "s"), c::WitnessStatus(w::WitnessingOff{}));
}

TEST_F(ServerRequests, AnUnwitnessedHeadMustBeFreshAndAWitnessedOneNeedNot) {
  constexpr std::uint64_t now = 100'000'000;
  worker_->now_ms = [] { return now; };
  struct Case {
    std::uint64_t issued_at_ms;
    std::optional<std::string> failure;
  };
  // Pairs on either side of the two limits: a head may be 90'000'000 ms (25 hours) old and
  // 3'600'000 ms (one hour) ahead of the clock, and one millisecond more fails it.
  const Case cases[] = {
      {now - 90'000'000, std::nullopt},
      {now - 90'000'001, KtError::stale_head(90'000'001).message()},
      {now + 3'600'000, std::nullopt},
      {now + 3'600'001, KtError::future_head(3'600'001).message()},
  };
  for (const auto& test : cases) {
    // Each head must be the server's first; otherwise it would also be compared with the head for
    // epoch 3 stored by the case before.
    worker_->identity.servers.clear();
    c::request::OpenServer request = open_request();
    request.head = head_issued_at(3, test.issued_at_ms);
    const auto outcome = open(request);
    if (test.failure) {
      EXPECT_CHECK(outcome, c::ServerCheck(sc::VerificationFailed{*test.failure}));
      EXPECT_TRUE(server().heads.empty());
    } else {
      EXPECT_CHECK(outcome, kVerifiedOff3);
    }
  }

  // With a witness required, a head its checkpoint covers may be days old; without the
  // checkpoint the reason is kept and the head is judged by its age.
  worker_->identity.servers.clear();
  // Lets the checkpoint {7} pass. The head below is issued at 1000, so at this clock it is
  // 99'999'000 ms old, above the 90'000'000 allowed without a witness.
  kt_.checkpoints.emplace(Bytes{7}, trust::CheckpointStep(trust::CheckpointAccepted{}));
  c::request::OpenServer request = open_request();
  request.settings.required = 1;
  request.head = head_issued_at(3, 1000);
  request.witnessed_checkpoint = Bytes{7};
  EXPECT_CHECK(open(request),
               c::ServerCheck(sc::HeadVerified{3, c::witness_status::WitnessedUntil{0}}));
  EXPECT_EQ(server().witness.covered_epoch, 3u);
  EXPECT_TRUE(server().witness.offered);

  // Nothing is offered now. The coverage recorded a moment ago does not excuse the old head, so it
  // fails by its age, and the reason for the absent witness is kept in the record.
  request.witnessed_checkpoint.reset();
  EXPECT_CHECK(open(request),
               c::ServerCheck(sc::VerificationFailed{KtError::stale_head(now - 1000).message()}));
  EXPECT_EQ(server().witness.failure, std::string(trust::kNoWitnessOffer));
  EXPECT_FALSE(server().witness.offered);
  // A fresh time lets the same epoch pass without a witness, but the reply then carries the reason
  // as a notice.
  request.head = head_issued_at(3, now);
  EXPECT_CHECK(open(request),
               c::ServerCheck(sc::HeadVerified{
                   3, c::witness_status::WitnessNotice{std::string(trust::kNoWitnessOffer)}}));
  // Empty bytes are an offer without a checkpoint and give a different notice from no offer at
  // all.
  request.witnessed_checkpoint = Bytes{};
  EXPECT_CHECK(open(request),
               c::ServerCheck(sc::HeadVerified{
                   3, c::witness_status::WitnessNotice{std::string(trust::kNoWitnessCheckpoint)}}));
}

TEST_F(ServerRequests, ANewerHeadWaitsForItsAuditAndAnOlderOneIsARollback) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  EXPECT_CHECK(open(open_request(10)), c::ServerCheck(sc::AuditNeeded{3, 10}));
  restart();
  EXPECT_EQ(server().heads, heads_of({3}));
  EXPECT_EQ(server().target.bytes, head(10));

  kt_.audits.emplace(Bytes{1}, std::nullopt);
  // The audit gets as far as epoch 5 and head 5 is stored, but the target is still 10, so the next
  // range starts at 5.
  ASSERT_CHECK(audit(head(5), {1}), c::ServerCheck(sc::AuditNeeded{5, 10}));
  // Below the newest stored epoch, known or not, by either request: the server went back.
  struct Case {
    bool by_audit;
    std::uint64_t epoch;
  };
  // Epoch 3 is stored and epoch 4 is not; both are below 5, and that alone decides. The audit
  // request carries a proof that would pass, so the proof cannot be the reason for the failure.
  for (const Case test : {Case{false, 4}, Case{false, 3}, Case{true, 4}, Case{true, 3}}) {
    const auto outcome =
        test.by_audit ? audit(head(test.epoch), {1}) : open(open_request(test.epoch));
    EXPECT_CHECK(
        outcome,
        c::ServerCheck(sc::VerificationFailed{KtError::epoch_rollback(5, test.epoch).message()}));
  }
  // Head 5 was saved although its audit stopped short of the target. A rollback is reported as a
  // failure and is not recorded as misbehaviour.
  restart();
  EXPECT_EQ(server().heads, heads_of({3, 5}));
  EXPECT_FALSE(server().misbehaviour);
  // The newest head itself may be shown again.
  EXPECT_CHECK(open(open_request(5)),
               c::ServerCheck(sc::HeadVerified{5, c::witness_status::WitnessingOff{}}));
}

TEST_F(ServerRequests, AHeadThatConflictsWithTheTargetNeverReplacesIt) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  ASSERT_CHECK(open(open_request(10)), c::ServerCheck(sc::AuditNeeded{3, 10}));
  auto decoded = [](const Bytes& bytes) { return *kt::codec::decode_signed_head(bytes); };
  // Builds the expected evidence byte for byte, so the order of the two heads matters as well as
  // the kind.
  auto evidence = [&](kt::EvidenceKind kind, const Bytes& first, const Bytes& second) {
    return state::ByteString{
        kt::codec::encode_head_evidence({kind, decoded(first), decoded(second)})};
  };

  // Each is newer than every stored head, but contradicts the head waiting for its audit.
  const Bytes two_roots = head(10, 2);
  // Epoch 7 at 5000 ms is later than the fixture's head for epoch 10, signed at around 1 s. That
  // makes it a contradiction in time, where the plain head(7) is only a rollback.
  const Bytes signed_later = head_issued_at(7, 5000);
  struct Case {
    Bytes head;
    c::ServerCheck outcome;
    std::vector<state::ByteString> evidence;
  };
  // For two roots, the waiting head comes first in the evidence; for the time order, the lower
  // epoch does. The rollback leaves no evidence.
  const Case cases[] = {
      {two_roots,
       sc::MisbehaviourFound{"the server signed two different roots for epoch 10"},
       {evidence(kt::EvidenceKind::TwoRoots, head(10), two_roots)}},
      {head(7), sc::VerificationFailed{KtError::epoch_rollback(10, 7).message()}, {}},
      {signed_later,
       sc::MisbehaviourFound{"the server signed epoch 7 after epoch 10"},
       {evidence(kt::EvidenceKind::TimeOrder, signed_later, head(10))}},
  };
  for (const auto& test : cases) {
    c::request::OpenServer request = open_request();
    request.head = test.head;
    // Evidence stays in the record from one case to the next, so it is emptied to leave just what
    // this case adds.
    server().evidence.clear();
    EXPECT_CHECK(open(request), test.outcome);
    restart();
    EXPECT_EQ(server().target.bytes, head(10));
    EXPECT_EQ(server().evidence, test.evidence);
    EXPECT_EQ(server().heads, heads_of({3}));
  }

  // The same head again, or a higher one signed after it, takes its place.
  EXPECT_CHECK(open(open_request(10)), c::ServerCheck(sc::AuditNeeded{3, 10}));
  // The higher head replaces the target and the range widens from 3..10 to 3..12. The misbehaviour
  // recorded above does not stop later requests.
  EXPECT_CHECK(open(open_request(12)), c::ServerCheck(sc::AuditNeeded{3, 12}));
  restart();
  EXPECT_EQ(server().target.bytes, head(12));
}

TEST_F(ServerRequests, AnAuditOfAServerNeverOpenedFails) {
  // No open came first, so there is no record for "s". The reply is an error and not a
  // ServerCheck, hence the direct call.
  auto reply = audit_server(*worker_, kt_, c::request::Audit{"s", head(4), {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "not connected to this server's key-transparency log");
}

TEST_F(ServerRequests, AnAuditHeadTooLongOrAlreadyKnownNeverReachesTheProof) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  Bytes long_head = head(4);
  // One byte over the limit of 148.
  long_head.resize(149);
  EXPECT_CHECK(audit(long_head, {1}),
               c::ServerCheck(sc::VerificationFailed{
                   "malformed key-transparency message: the input is longer than 148 bytes"}));
  // Head 3 is stored already, so there is nothing to prove and the proof bytes are not read.
  EXPECT_CHECK(audit(head(3), {0xff}), kVerifiedOff3);  // a malformed proof makes no difference
  EXPECT_EQ(kt_.audit_calls, 0);
}

TEST_F(ServerRequests, ANewerHeadNeedsAProofThatTheLogOnlyGrew) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  // The proof bytes pick the result: {1} passes, {2} fails as a proof, {3} reports that the log
  // was not extended.
  kt_.audits.emplace(Bytes{1}, std::nullopt);
  kt_.audits.emplace(Bytes{2}, KtError::proof_failed(kt::ProofKind::History, "bad"));
  kt_.audits.emplace(Bytes{3}, KtError::extension_unproven(3, 5, "fork"));

  const auto failed = audit(head(5), {2});
  ASSERT_TRUE(std::holds_alternative<sc::VerificationFailed>(failed));
  EXPECT_EQ(server().heads, heads_of({3}));
  EXPECT_FALSE(server().misbehaviour);

  // Unlike the failed proof before it, an unproven extension is held against the server and its
  // text is recorded. Neither result adds head 5.
  const auto fork = audit(head(5), {3});
  ASSERT_TRUE(std::holds_alternative<sc::MisbehaviourFound>(fork)) << describe(fork);
  EXPECT_EQ(std::get<sc::MisbehaviourFound>(fork).text,
            KtError::extension_unproven(3, 5, "fork").message());
  EXPECT_EQ(server().misbehaviour, std::get<sc::MisbehaviourFound>(fork).text);

  // The recorded misbehaviour does not block a good proof. The count of 3 below shows that each of
  // the three audits reached the check.
  EXPECT_CHECK(audit(head(5), {1}),
               c::ServerCheck(sc::HeadVerified{5, c::witness_status::WitnessingOff{}}));
  restart();
  EXPECT_EQ(server().heads, heads_of({3, 5}));
  EXPECT_EQ(kt_.audit_calls, 3);
}

TEST_F(ServerRequests, AnAuditThatReachesTheTargetClearsIt) {
  ASSERT_CHECK(open(open_request()), kVerifiedOff3);
  kt_.audits.emplace(Bytes{1}, std::nullopt);
  // Puts the target in place by hand, without an open request for epoch 9.
  server().target = {head(9)};

  EXPECT_CHECK(audit(head(5), {1}), c::ServerCheck(sc::AuditNeeded{5, 9}));
  EXPECT_EQ(server().target.bytes, head(9));

  // Epoch 9 is the target's own, so nothing is left to audit and the target is emptied.
  EXPECT_CHECK(audit(head(9), {1}),
               c::ServerCheck(sc::HeadVerified{9, c::witness_status::WitnessingOff{}}));
  restart();
  EXPECT_TRUE(server().target.bytes.empty());
  EXPECT_EQ(server().heads, heads_of({3, 5, 9}));

  // A target below the newest head whose root conflicts with a known one stays.
  server().target = {head(5, 2)};
  // Head 9 is stored, so this audit needs no proof and serves to look at the target again. The
  // target contradicts the stored head 5 and is kept.
  const auto conflict = audit(head(9), {});
  ASSERT_TRUE(std::holds_alternative<sc::MisbehaviourFound>(conflict));
  EXPECT_EQ(server().target.bytes, head(5, 2));
  // One whose signature fails is dropped.
  kt_.refused_heads.emplace(6, KtError::bad_head_signature());
  // Epoch 6 lies below the newest head but is not stored, so no root contradicts it and its
  // refused signature decides. Dropping it does not spoil the outcome for head 9.
  server().target = {head(6)};
  EXPECT_CHECK(audit(head(9), {}),
               c::ServerCheck(sc::HeadVerified{9, c::witness_status::WitnessingOff{}}));
  EXPECT_TRUE(server().target.bytes.empty());
  EXPECT_EQ(server().heads, heads_of({3, 5, 9}));
}

}  // namespace
}  // namespace marvek::crypto_worker::worker
