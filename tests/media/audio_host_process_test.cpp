// The PipeWire client of the media worker's device layer against a private headless PipeWire
// session: a null sink as the speaker and a virtual source as the microphone.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media-worker/host/backend.hpp"
#include "media-worker/host/pipewire.hpp"
#include "media/headless_pipewire.hpp"

namespace marvek::media_worker::host {
namespace {

using namespace std::chrono_literals;

// WirePlumber picks up new nodes and defaults asynchronously; poll until it has.
std::unique_ptr<AudioConnection> connect_when(const std::function<bool(AudioConnection&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto connection = connect_pipewire();
    if (connection && ready(**connection)) return std::move(*connection);
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

std::vector<std::string> ids(AudioConnection& connection, Direction direction) {
  std::vector<std::string> out;
  for (const auto& device : connection.devices(direction)) out.push_back(*device_id(*device));
  return out;
}

TEST(PipeWireHost, ListsDevicesAndDefaults) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker",
                                           "sink_properties=device.description=Test-Speaker"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic_feed",
                                           "media.class=Audio/Source/Virtual"}),
            0);

  auto connection = connect_when([](AudioConnection& c) {
    auto sink = c.default_device(Direction::Output);
    return sink && c.default_device(Direction::Input) != nullptr;
  });
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->backend(), AudioBackend::PipeWire);
  const auto outputs = ids(*connection, Direction::Output);
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), "pipewire:speaker"), outputs.end());
  const auto inputs = ids(*connection, Direction::Input);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "pipewire:mic_feed"), inputs.end());

  const auto sink = connection->default_device(Direction::Output);
  EXPECT_EQ(device_id(*sink), "pipewire:speaker");
  EXPECT_EQ(device_display_name(*sink), "Test-Speaker");
}

TEST(PipeWireHost, NoServerIsUnavailable) {
  testing::TempDir empty;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
  auto connection = connect_pipewire();
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), DeviceLayerError::Kind::Unavailable);
  EXPECT_TRUE(connection.error().message().starts_with("no audio server: "))
      << connection.error().message();
}

// PipeWire is tried first and, once it connects and starts, the others are never touched.
TEST(PipeWireHost, ChosenFirstOnARealServer) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  struct Layer : DeviceLayer {
    Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
        AudioBackend backend) override {
      tried.push_back(backend);
      if (backend == AudioBackend::PipeWire) return connect_pipewire();
      return tl::unexpected(DeviceLayerError::unavailable("not in this test"));
    }
    std::vector<AudioBackend> tried;
  } layer;
  timing::AudioTiming timing(false, 2);
  StartupFn<AudioBackend> start_up =
      [](std::unique_ptr<AudioConnection> connection) -> Result<AudioBackend, std::string> {
    return connection->backend();
  };
  auto chosen =
      connect_first(backend_candidates(std::nullopt, std::nullopt), layer, start_up, timing, 2);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, AudioBackend::PipeWire);
  EXPECT_EQ(layer.tried, std::vector<AudioBackend>{AudioBackend::PipeWire});
}

}  // namespace
}  // namespace marvek::media_worker::host
