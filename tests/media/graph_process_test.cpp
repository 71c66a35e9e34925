// The graph inspection against a private headless PipeWire session with the server's own
// echo canceller loaded, a loopback named as a noise filter, and a socket that never answers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/fd.hpp"
#include "media-worker/graph/inspect.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media/headless_pipewire.hpp"
#include "support/temp_dir.hpp"

namespace marvek::media_worker::graph {
namespace {

using namespace std::chrono_literals;

// WirePlumber links and sets defaults asynchronously; poll the inspection until it agrees.
GraphInspection inspect_until(const std::function<bool(const GraphInspection&)>& done,
                              std::string_view name) {
  host::SystemDeviceLayer layer;
  GraphInspection result;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    result = inspect_capture_path(layer, name, true, true);
    if (done(result)) break;
    std::this_thread::sleep_for(50ms);
  }
  return result;
}

// A microphone, a speaker, and module-echo-cancel reading from the microphone.
bool load_echo_cancel(testing::HeadlessPipeWire& session) {
  return session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker"}) ==
             0 &&
         session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic",
                                        "media.class=Audio/Source/Virtual"}) == 0 &&
         session.run("/usr/bin/pactl", {"load-module", "module-echo-cancel"}) == 0;
}

TEST(PipeWireGraph, FindsTheServersEchoCanceller) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(load_echo_cancel(session));

  const auto result =
      inspect_until([](const GraphInspection& r) { return r.echo_canceller && !r.incomplete; },
                    "echo-cancel-source");
  EXPECT_EQ(result.echo_canceller, "Echo-Cancel Source");
  EXPECT_EQ(result.echo_canceller_sink, "echo-cancel-sink");
  EXPECT_EQ(result.noise_suppressor, std::nullopt);
  EXPECT_FALSE(result.incomplete);

  // The default microphone resolves through the metadata to the canceller's source.
  const auto by_default = inspect_until(
      [](const GraphInspection& r) { return r.default_source.has_value(); }, "source_default");
  EXPECT_EQ(by_default.default_source,
            (std::pair<std::string, std::string>{"echo-cancel-source", "Echo-Cancel Source"}));
  EXPECT_EQ(by_default.echo_canceller, "Echo-Cancel Source");

  // Set by hand to the plain microphone, which has nothing upstream.
  ASSERT_EQ(session.run("/usr/bin/pw-metadata",
                        {"0", "default.audio.source", R"({"name":"mic"})", "Spa:String:JSON"}),
            0);
  const auto plain = inspect_until(
      [](const GraphInspection& r) { return r.default_source && r.default_source->first == "mic"; },
      "source_default");
  ASSERT_TRUE(plain.default_source.has_value());
  EXPECT_EQ(plain.default_source->first, "mic");
  EXPECT_EQ(plain.echo_canceller, std::nullopt);
}

TEST(PipeWireGraph, FindsALoopbackNamedAsNoiseFilter) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic",
                                           "media.class=Audio/Source/Virtual"}),
            0);
  auto loopback = session.start_tool(
      "/usr/bin/pw-loopback",
      {"--capture-props=node.name=rnnoise_capture node.description=\"Noise Suppression Capture\"",
       "--playback-props=media.class=Audio/Source node.name=rnnoise_source "
       "node.description=\"Noise suppression source\""});
  ASSERT_TRUE(loopback.has_value());

  const auto result =
      inspect_until([](const GraphInspection& r) { return r.noise_suppressor && !r.incomplete; },
                    "rnnoise_source");
  EXPECT_EQ(result.noise_suppressor, "Noise suppression source");
  EXPECT_EQ(result.echo_canceller, std::nullopt);
  EXPECT_FALSE(result.incomplete);
  (void)loopback->kill();
}

TEST(PipeWireGraph, NoServerGivesNothing) {
  testing::HeadlessPipeWire session(testing::SoundServer::None);
  ASSERT_TRUE(session.ready());
  host::SystemDeviceLayer layer;
  EXPECT_EQ(inspect_capture_path(layer, "source_default", true, true), GraphInspection{});
}

// A socket that takes the connection and never answers: one snapshot times out after 750 ms,
// and an incomplete snapshot is not retried. The one real-time check of the snapshot timer.
TEST(PipeWireGraph, SilentServerTimesOutOnce) {
  testing::HeadlessPipeWire session(testing::SoundServer::None);
  ASSERT_TRUE(session.ready());
  testing::TempDir dir;
  const auto path = (dir.path() / "pipewire-0").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ::setenv("PIPEWIRE_RUNTIME_DIR", dir.path().c_str(), 1);

  host::SystemDeviceLayer layer;
  const auto begin = std::chrono::steady_clock::now();
  const auto result = inspect_capture_path(layer, "echo-cancel-source", true, true);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");

  EXPECT_EQ(result, GraphInspection{});
  EXPECT_GE(elapsed, 700ms);
  EXPECT_LT(elapsed, 8 * kSnapshotTimeout + 1'400ms);
  EXPECT_LT(elapsed, 2 * kSnapshotTimeout);  // one attempt only
}

}  // namespace
}  // namespace marvek::media_worker::graph
