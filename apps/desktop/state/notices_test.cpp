#include "state/notices.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "state/apply_events.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

namespace model = client::client;
using client::native::ClientEvent;
using session::connection::event::ServerHello;
using Kind = view::ClientUpdateState::Kind;

constexpr std::uint64_t kGeneration = 3;

// A Mumble version number: major, minor and patch in bits 48, 32 and 16.
constexpr std::uint64_t version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return (major << 48) | (minor << 32) | (patch << 16);
}

// A Desktop with one connected server, fed the runtime's events through the real model and the
// default notice drain.
class ServerNoticeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = h_.app().new_entity<Desktop>([](ui::Context<Desktop>&) {
      Desktop d;
      d.calls.drain_connection_notices = drain_connection_notices;
      model::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = kGeneration;
      entry.connection = model::ServerEntry::Connection::Connected;
      d.client.servers.push_back(std::move(entry));
      return d;
    });
  }

  void apply(ClientEvent event) {
    event.generation = kGeneration;
    event.server_id = "alpha";
    std::vector<ClientEvent> batch;
    batch.push_back(std::move(event));
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      apply_client_events(d, std::move(batch), cx);
    });
  }

  void hello(std::optional<session::proto::Policy> policy) {
    ClientEvent event;
    event.kind = 2;
    ServerHello hello;
    hello.outcome.hello = true;
    hello.outcome.policy = std::move(policy);
    event.event = session::connection::SessionEvent(std::move(hello));
    apply(std::move(event));
  }

  const view::ServerNotices* notices() {
    const auto& servers = desktop_.read(h_.app()).notices.servers;
    const auto it = servers.find("alpha");
    return it == servers.end() ? nullptr : &it->second;
  }

  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
};

TEST_F(ServerNoticeEvents, TheHellosPolicyIsEvaluatedAndADismissalOutlivesTheSameRecommendation) {
  struct Case {
    const char* name;
    std::optional<session::proto::Policy> policy;
    std::optional<Kind> kind;
    std::string version;
    std::int64_t from = 0;
  };
  session::proto::Policy recommended;
  recommended.recommended_client = version(0, 5, 0);
  session::proto::Policy older;
  older.recommended_client = version(0, 2, 0);
  session::proto::Policy later;
  later.minimum_client = version(1, 0, 0);
  later.minimum_client_from = 4'102'444'800;  // 2100-01-01
  session::proto::Policy now = later;
  now.minimum_client_from = 0;
  const Case cases[] = {
      {"no policy", std::nullopt, std::nullopt, ""},
      {"older recommendation", older, Kind::UpToDate, "0.0.0"},
      {"recommended", recommended, Kind::Recommended, "0.5.0"},
      {"required from a date", later, Kind::RequiredFrom, "1.0.0", 4'102'444'800},
      {"required now", now, Kind::Required, "1.0.0"},
  };
  for (const Case& c : cases) {
    hello(c.policy);
    const view::ServerNotices* n = notices();
    ASSERT_NE(n, nullptr) << c.name;
    ASSERT_EQ(n->client_update.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) continue;
    EXPECT_EQ(n->client_update->kind, *c.kind) << c.name;
    EXPECT_EQ(n->client_update->version.text(), c.version) << c.name;
    EXPECT_EQ(n->client_update->from, c.from) << c.name;
  }

  hello(recommended);
  desktop_.update(h_.app(), [](Desktop& d, ui::Context<Desktop>&) {
    d.notices.servers["alpha"].client_update->dismissed =
        d.notices.servers["alpha"].client_update->version;
  });
  // The server says hello again (a reconnect): the same recommendation stays dismissed.
  hello(recommended);
  ASSERT_TRUE(notices()->client_update->dismissed);
  EXPECT_EQ(notices()->client_update->dismissed->text(), "0.5.0");
}

TEST_F(ServerNoticeEvents, AConnectionEndedOnTheDowngradeAlarmBecomesTheServersDowngradeNotice) {
  ClientEvent ended;
  ended.kind = 18;
  ended.text = "This server no longer offers e2ee/1 although it did before.";
  ended.update =
      model::ClientUpdate{model::update::EndedWithMessage{"alpha", ended.text, kGeneration}};
  apply(std::move(ended));
  const view::ServerNotices* n = notices();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->downgrade_notice, "This server no longer offers e2ee/1 although it did before.");
  // Taken once: the model keeps no copy that a later drain would bring back.
  EXPECT_FALSE(desktop_.read(h_.app()).client.servers[0].closing_message);
}

}  // namespace
}  // namespace marvek::desktop::state
