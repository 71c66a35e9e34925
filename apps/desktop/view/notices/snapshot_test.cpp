// The notification stack and the channel header drawn by the real renderer on Qt's offscreen
// platform, compared with their committed pictures by ImageMagick's compare
// (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "assets/assets.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "testing/golden.hpp"
#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/header/header.hpp"
#include "view/notices/stack.hpp"
#include "view/notices/test_snapshot.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;
using client::client::ServerEntry;

// The build function is taken by value and moved on, because drawing needs its own copy, while
// setup is only borrowed for the length of the call.
QImage notices_snapshot(ui::Size size, const std::function<void(state::Desktop&)>& setup,
                        testing::Build build) {
  return testing::desktop_snapshot(size, setup, std::move(build));
}

void expect_notices_golden(const QImage& image, const std::string& name) {
  marvek::desktop::testing::expect_matches_golden(image, "view/notices/testdata", name);
}

// Each call returns a fresh entry, so a test can change its copy without touching another's. The
// conversation's id and its channel target are both 7, and it sits at index 0, where both tests
// look for it.
ServerEntry server() {
  ServerEntry s;
  s.id = "alpha";
  s.name = "alpha";
  s.connection = ServerEntry::Connection::Connected;
  s.own_session = 5;
  client::client::ConversationRecord games;
  games.id = 7;
  games.title = "Games";
  games.target = client::client::ConversationTarget::channel(7);
  s.conversations.push_back(std::move(games));
  return s;
}

TEST(NoticeSnapshots, CertificateReconnectAndSuggestion) {
  expect_notices_golden(
      notices_snapshot(
          {640, 480},
          [](state::Desktop& d) {
            // The entry starts out Connected and is switched to Connecting here, because the
            // reconnect banner needs that state as well as its text.
            ServerEntry s = server();
            s.connection = ServerEntry::Connection::Connecting;
            // The fingerprint has 64 characters, the length of a SHA-256 digest in hex. The last
            // value, 0, is the flag that picks the wording for a certificate not seen as changed.
            s.certificate_confirmation = client::client::CertificateConfirmation{
                "self-signed certificate", std::string(64, 'c'), "127.0.0.1", 64738, 0};
            s.reconnect_text = "Connection lost: reset. Reconnecting in 5 s (attempt 2)\u2026";
            // The lower-case words "push-to-talk" put the extra button into the picture beside
            // Dismiss.
            s.suggestions = "This server recommends push-to-talk.";
            d.client.servers.push_back(std::move(s));
          },
          [](const state::Desktop& d, ui::Window& w, ui::App& app,
             const ui::WeakEntity<state::Desktop>& weak) {
            // The conversation is passed as the element inside the entry's own list, not as a
            // copy, since the call card finds its place by address.
            return notification_stack(d, 0, d.client.servers[0].conversations[0], w, app, weak);
          }),
      "stack.png");
}

TEST(NoticeSnapshots, TheHeaderNarrowAndWide) {
  // One size serves both pictures; just the header's input differs between the passes.
  for (const bool wide : {false, true}) {
    expect_notices_golden(notices_snapshot(
                              {640, 80},
                              [](state::Desktop& d) {
                                d.client.servers.push_back(server());
                                d.client.servers[0].encryption_status = 1;
                              },
                              [wide](const state::Desktop& d, ui::Window& w, ui::App&,
                                     const ui::WeakEntity<state::Desktop>& weak) {
                                ConversationHeaderInput in;
                                // In the narrow pass the sidebar width keeps its default, so this
                                // value belongs to the wide picture alone.
                                if (wide) in.sidebar_width = 240.0f;
                                in.wide_content = wide;
                                in.conversation = &d.client.servers[0].conversations[0];
                                in.status_text = "Talking";
                                in.is_channel = true;
                                in.joined = true;
                                return channel_header(d, in, w, weak);
                              }),
                          wide ? "header_wide.png" : "header_narrow.png");
  }
}

}  // namespace
}  // namespace marvek::desktop::view
