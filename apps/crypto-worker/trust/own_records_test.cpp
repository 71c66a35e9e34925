/*
 * Runs adopt_own_records on the fixture's server record and checks what the record holds
 * afterwards. The first test follows the order of the guards: no identity, then an unknown server,
 * then a known one whose published list receives the value. The second goes through a table of
 * statements and server accounts, in which only a statement signed by this identity for the
 * server's 16-byte account may be stored.
 */
#include "crypto-worker/trust/own_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/worker/servers.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::trust {
namespace {

constexpr std::uint64_t kNow = 7'000'000;
const Bytes kValue{0, 3, 0, 1, 9};

class OwnRecords : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The fixed clock gives 7000 in seconds, the same time at which the statements below are
    // signed.
    worker_->now_ms = [] { return kNow; };
    ASSERT_TRUE(crypto_worker::worker::open_server(*worker_, kt_, open_request(9)));
  }
};

TEST_F(OwnRecords, NothingChangesWithoutAnIdentityAndAnUnknownServerFails) {
  const state::KtRecordBytes records;
  EXPECT_TRUE(adopt_own_records(*worker_, "s", records, kValue));
  // The unknown key succeeds here because the missing key store ends the call before the server is
  // looked up.
  EXPECT_TRUE(adopt_own_records(*worker_, "t", records, kValue));
  EXPECT_TRUE(server().published.empty());

  ASSERT_TRUE(create_identity(*worker_, "Desk"));
  EXPECT_EQ(adopt_own_records(*worker_, "t", records, kValue).error().message(),
            "not connected to this server's key-transparency log");
  ASSERT_TRUE(adopt_own_records(*worker_, "s", records, kValue));
  EXPECT_EQ(server().published, std::vector{state::ByteString{kValue}});
}

TEST_F(OwnRecords, OnlyAVerifiedStatementForTheServersOwnAccountIsKept) {
  ASSERT_TRUE(create_identity(*worker_, "Desk"));
  const identity::KeyStore& keys = *worker_->keystore;
  const identity::ServerId log = kt::codec::log_id(testing::descriptor_of()).bytes;
  auto sign = [&](std::uint8_t account_byte) {
    identity::AccountId id{};
    id.fill(account_byte);
    return identity::codec::sign_account_statement(*keys.signing_key(), log, id, kNow / 1000)
        .value();
  };
  const Bytes own = identity::codec::encode_account_statement(sign(0xa1));
  identity::AccountStatement altered = sign(0xa1);
  altered.signed_at += 1;  // the signature no longer covers it
  const Bytes account(16, 0xa1);
  struct Case {
    std::string what;
    Bytes statement;
    Bytes server_account;
    bool kept;
  };
  // Only the first row passes every check; the guest row fails on the account length, 0 instead of
  // 16, before its valid statement is decoded.
  const std::vector<Case> cases = {
      {"this account's", own, account, true},
      {"another account's", identity::codec::encode_account_statement(sign(0xb2)), account, false},
      {"an altered one", identity::codec::encode_account_statement(altered), account, false},
      {"no statement", Bytes{1, 2, 3}, account, false},
      {"on a guest's server", own, Bytes{}, false},
  };
  for (const auto& test : cases) {
    // Emptied for each case, since a statement is stored only into an empty field and the first
    // case's would otherwise stay for the rest.
    server().statement = {};
    server().account = state::ByteString{test.server_account};
    state::KtRecordBytes records;
    records.statement = state::ByteString{test.statement};
    ASSERT_TRUE(adopt_own_records(*worker_, "s", records, kValue)) << test.what;
    EXPECT_EQ(server().statement.bytes, test.kept ? test.statement : Bytes{}) << test.what;
  }
}

}  // namespace
}  // namespace marvek::crypto_worker::trust
