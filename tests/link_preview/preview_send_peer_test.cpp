// A message typed with a link and sent with its ready preview card, against a real mumble-server:
// the connection admits it as the own user and the card reaches a second client in the channel.
// The card comes from a recording fetcher (no web here); the composer, the hook, the client
// model, the runtime and the connection are the real ones.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/peer_fixture.hpp"
#include "link_preview/composer_preview.hpp"
#include "link_preview/draft_calls.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "state/desktop.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop {
namespace {

using namespace std::chrono_literals;
namespace draft = ::marvek::link_preview::draft;
namespace proto = session::proto;

constexpr std::string_view kSuperUserPassword = "preview-supw-1";
constexpr std::string_view kPage = "https://news.example.net/a";

struct Started {
  std::vector<std::uint64_t> ids;
};

class RecordingFetcher : public draft::PreviewFetcher {
 public:
  explicit RecordingFetcher(std::shared_ptr<Started> log) : log_(std::move(log)) {}
  std::uint8_t start(std::uint8_t, const draft::FetchRequest& request) override {
    log_->ids.push_back(request.id);
    return draft::kStarted;
  }
  void cancel(std::uint64_t) override {}

 private:
  std::shared_ptr<Started> log_;
};

class PreviewSendPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    pump_limit_ = 30s;
    draw_while_pumping_ = true;
    ui::kit::init(h_.app());
    // The hook's clock is the harness's, so its one timer and its due time agree.
    link_preview::replace_monotonic_clock([app = &h_.app()] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(app->now().time_since_epoch())
              .count());
    });
    open_desktop_window();
  }
  void TearDown() override { link_preview::replace_monotonic_clock({}); }

  std::optional<link_preview::PreviewNotice> notice() {
    const auto& state = desktop().composer_preview.draft;
    if (!state.candidate) return std::nullopt;
    return link_preview::preview_notice(draft::find_candidate_state(state, *state.candidate));
  }
};

TEST_F(PreviewSendPeer, TheReadyCardGoesWithTheMessageToTheChannel) {
  add_server_as_superuser();
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();

  std::string error;
  auto reader = test::MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(reader) << error;
  ASSERT_TRUE(reader->login("reader").has_value());
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(reader->session()); }));
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  ASSERT_TRUE(pump_until([&] { return window_->find("composer-target").has_value(); }));

  auto started = std::make_shared<Started>();
  run([&](state::Desktop& d, auto&) {
    d.composer_preview.draft.fetcher = std::make_unique<RecordingFetcher>(started);
  });
  ASSERT_TRUE(window_->click("composer"));
  const std::string text = "see " + std::string(kPage) + " ";
  window_->type(text);
  h_.run_until_parked();
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->title, "Preparing link preview…");
  h_.advance_clock(750ms);
  h_.run_until_parked();
  ASSERT_EQ(started->ids.size(), 1U);

  ::marvek::link_preview::card::LinkPreviewCard card;
  card.url = std::string(kPage);
  card.site = "news.example.net";
  card.title = "News of the day";
  card.description = "What happened";
  run([&](state::Desktop& d, auto& cx) {
    d.calls.apply_preview_result(
        d, client::native::PreviewReady{started->ids.back(),
                                        client::native::preview_outcome::Card{card}});
    d.calls.refresh_composer_preview(d, cx);
  });
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->title, "News of the day");
  ASSERT_TRUE(link_preview::ready_preview_card(desktop().composer_preview.draft));

  window_->key_down("enter");
  constexpr std::uint16_t kTextMessage = proto::type_number(proto::ControlMessageType::TextMessage);
  auto received = reader->read_until(kTextMessage, 15s);
  ASSERT_TRUE(received.has_value()) << server_->log();
  const auto message = proto::wire::decode<proto::TextMessage>(received->body);
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->message.find("News of the day"), std::string::npos) << message->message;
  EXPECT_NE(message->message.find(kPage), std::string::npos) << message->message;

  // The connection's acknowledgement ends the pending send without a refusal, and the slot went
  // with the message.
  EXPECT_TRUE(pump_until([&] { return !desktop().client.pending_send.has_value(); }));
  EXPECT_NE(entry().timed_status, std::optional<std::string>(session::connection::kPreviewUnsent));
  EXPECT_NE(entry().status, std::optional<std::string>(session::connection::kPreviewUnsent));
  // The sender sees the message in the conversation like any other (the server echoes none).
  EXPECT_TRUE(pump_until([&] {
    for (const auto& conversation : entry().conversations) {
      for (const auto& row : conversation.rows) {
        if (row.own && row.text.find(kPage) != std::string::npos) return true;
      }
    }
    return false;
  }));
  // Once the composer has let go of the sent text, no card is left ready for it.
  EXPECT_TRUE(pump_until(
      [&] { return !link_preview::ready_preview_card(desktop().composer_preview.draft); }));
}

}  // namespace
}  // namespace marvek::desktop
