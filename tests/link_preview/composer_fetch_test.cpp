// The composer's link preview end to end: a link typed into the Desktop's real composer goes
// through the hook and the client runtime's preview slot to the runtime's real pipeline, which
// fetches the page from a real HTTPS server and has the real content worker, under prlimit and
// bwrap, make the card; the composer shows it and the sent message carries it (recorded at the
// client handle). Runs in the private network namespace of web_peers.hpp.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "client/native/link_preview/pipeline.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_fixture.hpp"
#include "link_preview/composer_preview.hpp"
#include "link_preview/draft_calls.hpp"
#include "state/apply_events.hpp"
#include "web_peers.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
namespace lp = session::link_preview;
namespace web = lp::web_peers;
using namespace std::chrono_literals;

constexpr std::string_view kPage = "https://pages.example.net/real";

class ComposerFetch : public testing::ComposerFixture {
 protected:
  static void SetUpTestSuite() { peers_ = new web::Peers(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }

  void adjust_hooks(client::native::NativeHooks& hooks) override {
    hooks.worker_path = [](std::string_view) -> Result<std::filesystem::path, IoError> {
      return std::filesystem::path(MARVEK_CONTENT_WORKER);
    };
    // The test CA and the namespace's one name in place of the public roots and the system
    // resolver.
    hooks.preview_pipeline = client::native::real_preview_pipeline(rt_.blocking_executor(), [this] {
      return lp::PreviewEnvironment{
          rt_.blocking_executor(),
          peers_->anchors(),
          [](const std::string& host,
             std::uint16_t) -> Result<std::vector<lp::IpAddress>, std::string> {
            if (host == "pages.example.net")
              return std::vector<lp::IpAddress>{web::v4(198, 20, 0, 10)};
            return fail(std::string("no such name"));
          },
          &::marvek::runtime::steady_clock(),
          {}};
    });
  }
  void SetUp() override {
    ComposerFixture::SetUp();
    run([](state::Desktop& d, auto&) {
      d.composer_preview.draft.fetcher = link_preview::runtime_fetcher(*d.client_handle);
    });
  }

  std::optional<link_preview::PreviewNotice> notice() {
    const auto& state = drafts();
    if (!state.candidate) return std::nullopt;
    return link_preview::preview_notice(
        link_preview::draft::find_candidate_state(state, *state.candidate));
  }
  // Applies the runtime's events as the Desktop's loop does, until a preview result came.
  bool apply_preview_events(std::chrono::seconds limit) {
    std::vector<client::native::ClientEvent> batch;
    bool got = false;
    for (const auto give_up = std::chrono::steady_clock::now() + limit;
         !got && std::chrono::steady_clock::now() < give_up;) {
      auto e = events_->try_receive();
      if (!e) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      got = e->preview.has_value();
      batch.push_back(std::move(*e));
    }
    run([&](state::Desktop& d, auto& cx) { state::apply_client_events(d, std::move(batch), cx); });
    return got;
  }

  static web::Peers* peers_;
};

web::Peers* ComposerFetch::peers_ = nullptr;

TEST_F(ComposerFetch, TheComposerShowsTheFetchedCardAndTheSentMessageKeepsIt) {
  client().servers.front().conversations[0].description_version = 200;  // the channel's stamp
  type("see " + std::string(kPage) + " ");
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->title, "Preparing link preview…");
  advance(750);
  const auto target = runtime_->link_preview.get();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->request.link, kPage);

  ASSERT_TRUE(apply_preview_events(40s));
  EXPECT_EQ(status(), 3) << "a ready card";
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->title, "Real page");
  EXPECT_NE(notice()->detail.find("Read by the content worker"), std::string::npos)
      << notice()->detail;
  // Its thumbnail, made by the worker, is handed to the decoder.
  ASSERT_EQ(decodings_.size(), 1U);
  EXPECT_EQ(decodings_[0].width, 64U);

  run([this](state::Desktop& d, auto& cx) { state::submit_composer(d, window(), cx); });
  ASSERT_TRUE(client().pending_send);
  ASSERT_TRUE(taken_reach<cmd::SendPreviewMessage>(1));
  const auto sent = taken<cmd::SendPreviewMessage>().at(0).second;
  EXPECT_NE(sent.body.find("Real page"), std::string::npos) << sent.body;
  EXPECT_NE(sent.body.find(kPage), std::string::npos) << sent.body;
  EXPECT_EQ(sent.scope.own_session, 1U);
  EXPECT_TRUE(taken<cmd::SendTextMessage>().empty()) << "no plain copy";
}

}  // namespace
}  // namespace marvek::desktop

int main(int argc, char** argv) {
  if (const int failed = marvek::session::link_preview::web_peers::enter_test_network(argc, argv)) {
    return failed;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
