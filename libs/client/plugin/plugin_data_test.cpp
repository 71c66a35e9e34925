/*
 * Covers both directions of plugin data. The send tests use a model fixture with one connected
 * server and read back the commands that reached it; the inbox tests push notices into a bare
 * client and check the count, the accounted bytes and the refusals at the exact limits.
 */
#include "client/plugin/plugin_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/actions/test_fixture.hpp"

namespace marvek::client::client {
namespace {

using testing::Connection;
using testing::ModelFixture;
namespace cmd = testing::cmd;
namespace ev = session::connection::event;
using Receivers = std::vector<native::ReceiverAuthority>;

class PluginDataSend : public ModelFixture {
 protected:
  // The stamps 7 and 9 are the authorities a request has to name for sessions 3 and 5.
  void SetUp() override {
    ModelFixture::SetUp();
    auto& e = add("a");
    e.users[3] = testing::user(3, "three");
    e.users[3].stamp = 7;
    e.users[5] = testing::user(5, "five");
    e.users[5].stamp = 9;
  }
  static PluginDataRecord data() { return {"game/pos", Bytes{1, 2, 3}}; }
};

TEST_F(PluginDataSend, SortsAndDeduplicatesReceivers) {
  // The receivers come unsorted and with one pair repeated, so a single send exercises both steps.
  auto sent = c_.send_plugin_data(0, {{5, 9}, {3, 7}, {5, 9}}, data());
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(taken_reach<cmd::SendPluginData>(1));
  const auto got = taken<cmd::SendPluginData>()[0].second;
  EXPECT_EQ(got.receivers, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{3, 7}, {5, 9}}));
  EXPECT_EQ(got.data_id, "game/pos");
  EXPECT_EQ(got.request, *sent);
  // Each attempt takes a new id.
  auto again = c_.send_plugin_data(0, {}, data());
  ASSERT_TRUE(again);
  EXPECT_GT(*again, *sent);
}

TEST_F(PluginDataSend, RefusesTheWholeRequest) {
  // This refusal is the reference for the receiver error, so the cases can tell it from the other
  // errors without repeating its text.
  const auto receiver_refusal = c_.send_plugin_data(0, {{3, 7}, {5, 0}}, data());
  ASSERT_FALSE(receiver_refusal);
  struct Case {
    const char* name;
    Receivers receivers;
    std::function<void(ServerEntry&)> change;
    bool receiver_error;
  };
  const std::vector<Case> cases = {
      {"authority 0", {{3, 7}, {5, 0}}, [](ServerEntry&) {}, true},
      {"changed authority", {{3, 7}, {5, 9}}, [](ServerEntry& e) { e.users[5].stamp = 10; }, true},
      {"absent session", {{4, 7}}, [](ServerEntry&) {}, true},
      // End-to-end servers refuse before receivers are looked at.
      {"e2ee/1", {{5, 0}}, [](ServerEntry& e) { e.capabilities = {"e2ee/1"}; }, false},
      {"own authority 0", {{3, 7}}, [](ServerEntry& e) { e.users[1].stamp = 0; }, false},
      {"not connected",
       {{3, 7}},
       [](ServerEntry& e) { e.connection = Connection::Connecting; },
       false},
  };
  for (const auto& k : cases) {
    // Each case changes the shared entry, so it is put back afterwards and the next case starts
    // from a server that would accept a send.
    const auto saved = at(0);
    k.change(at(0));
    auto sent = c_.send_plugin_data(0, k.receivers, data());
    ASSERT_FALSE(sent) << k.name;
    EXPECT_EQ(sent.error() == receiver_refusal.error(), k.receiver_error) << k.name;
    at(0) = saved;
  }
  // Checked once after all the cases: none of the refusals may have queued a command.
  EXPECT_TRUE(taken<cmd::SendPluginData>().empty());
}

PluginDataNotice received(std::string server, std::size_t bytes,
                          std::optional<std::string> hash = std::nullopt) {
  ev::PluginData d;
  d.data_id = "game/pos";
  d.payload = Bytes(bytes, 0);
  d.sender_hash = std::move(hash);
  return {std::move(server), 1, std::move(d)};
}

TEST(PluginDataInbox, CountsAndBytesAreBounded) {
  Client c;
  // Each of these counts only 1 + 64 = 65 bytes, 16,640 for all 256, so the refusal that follows
  // comes from the number of notices and not from the byte budget.
  for (std::size_t i = 0; i < kMaxPluginDataNotices; ++i) {
    push_plugin_data_notice(c, {"s", 1, ev::PluginDataResult{std::nullopt, i}});
  }
  push_plugin_data_notice(c, {"s", 1, ev::PluginDataResult{}});
  EXPECT_EQ(c.plugin_data.size(), kMaxPluginDataNotices);
  EXPECT_EQ(c.plugin_data_refused, 1u);
  EXPECT_EQ(c.plugin_data_bytes, kMaxPluginDataNotices * (1 + 64));

  Client b;
  // "s" + "game/pos" + 64 of overhead is 73; an empty notice of no server counts 72.
  push_plugin_data_notice(b, received("s", kMaxPluginDataBytes - 73 - 72));
  // The first notice left 72 bytes free and this one needs 73. The refusal adds nothing to the
  // total, so the 72-byte notice after it still fits.
  push_plugin_data_notice(b, received("s", 0));  // would reach 262,145
  EXPECT_EQ(b.plugin_data.size(), 1u);
  EXPECT_EQ(b.plugin_data_refused, 1u);
  push_plugin_data_notice(b, received("", 0));  // reaches 262,144 exactly
  EXPECT_EQ(b.plugin_data.size(), 2u);
  EXPECT_EQ(b.plugin_data_bytes, kMaxPluginDataBytes);

  // The sender's certificate hash is the notice's text and counts too.
  Client h;
  const std::string hash(40, 'f');
  push_plugin_data_notice(h, received("s", 0, hash));
  EXPECT_EQ(h.plugin_data_bytes, 1u + 8 + 40 + 64);
  // The first notice took 113 bytes. With its hash this one would bring the total to 262,184;
  // without the hash the total would be exactly 262,144.
  push_plugin_data_notice(h, received("s", kMaxPluginDataBytes - 2 * 73 - 40, hash));
  EXPECT_EQ(h.plugin_data.size(), 1u) << "fits only without its hash";
  EXPECT_EQ(h.plugin_data_refused, 1u);
}

// The dropped server's notices stand first and between the others, so the removal has to close
// gaps without reordering what stays.
TEST(PluginDataInbox, DroppingAServerKeepsTheOthersInOrder) {
  Client c;
  push_plugin_data_notice(c, received("a", 10));
  push_plugin_data_notice(c, received("b", 20));
  push_plugin_data_notice(c, received("a", 30));
  push_plugin_data_notice(c, received("c", 40));
  drop_server_plugin_data(c, "a");
  ASSERT_EQ(c.plugin_data.size(), 2u);
  EXPECT_EQ(c.plugin_data[0].server_id, "b");
  EXPECT_EQ(c.plugin_data[1].server_id, "c");
  EXPECT_EQ(c.plugin_data_bytes,
            accounted_size(c.plugin_data[0]) + accounted_size(c.plugin_data[1]));
  // Worked out by hand beside the sum above: two notices at 73 bytes plus payloads of 20 and 40
  // make 206, which would also expose an error in accounted_size itself.
  EXPECT_EQ(c.plugin_data_bytes, 2u * (1 + 8 + 64) + 60);
}

}  // namespace
}  // namespace marvek::client::client
