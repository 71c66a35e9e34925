/*
 * Runs the start-up logic on tables of fake devices, so that no sound server is needed. The first
 * tests call the choosing functions directly: which devices are listed, which echo mode applies,
 * what the filter is called and which output pairs with it. The later ones go through a fixture
 * that hands a fake connection and a preset graph inspection to the full start-up, then read back
 * what was opened, reported and watched. Expected ids carry the backend's prefix, while the names
 * recorded by the fake connection and the inspection are bare.
 */
#include "media-worker/host/startup.hpp"

#include <gtest/gtest.h>

#include "media-worker/live/status.hpp"
#include "media-worker/testing/fake_layer.hpp"

namespace marvek::media_worker::host {
namespace {

namespace media = ipc::media;
using testing::NamedDevice;
using testing::TableConnection;
using testing::TableDevice;

// The backend given here decides the id prefix, so one table of bare names can be listed as
// different backends: "mic" becomes "pipewire:mic" or "alsa:mic".
std::vector<std::unique_ptr<Device>> table(const std::vector<NamedDevice>& devices,
                                           AudioBackend backend) {
  std::vector<std::unique_ptr<Device>> out;
  for (const auto& d : devices) out.push_back(std::make_unique<TableDevice>(d, backend));
  return out;
}

std::vector<std::string> ids(const std::vector<DeviceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(ListDevices, FilterPerBackend) {
  const std::vector<NamedDevice> inputs = {{"mic", "Mic", true, false},
                                           {"speaker.monitor", "Monitor of Speaker", true, false},
                                           {"input_default", "Default input", true, false},
                                           {"sink_default", "Default output", true, false},
                                           {"headset", "Headset", true, true}};
  using V = std::vector<std::string>;
  // PipeWire without the PulseAudio lists: no pseudo-node, no duplex node among the inputs.
  EXPECT_EQ(ids(list_devices(table(inputs, AudioBackend::PipeWire), true, std::nullopt,
                             Direction::Input)),
            (V{"pipewire:mic", "pipewire:speaker.monitor"}));
  // With them, exactly what the PulseAudio server lists.
  const PulseNameLists names{{"headset", "speaker.monitor"}, {"input_default"}};
  // The result keeps the table's order, not that of the name list, which has the headset first.
  // Being named lets the duplex headset through, and "input_default" stays out because it is named
  // only among the sinks, which do not count for inputs.
  EXPECT_EQ(ids(list_devices(table(inputs, AudioBackend::PipeWire), true, names, Direction::Input)),
            (V{"pipewire:speaker.monitor", "pipewire:headset"}));
  // PulseAudio and ALSA: no monitor source, whatever else.
  for (const auto backend : {AudioBackend::PulseAudio, AudioBackend::Alsa}) {
    const auto listed = list_devices(table(inputs, backend), false, std::nullopt, Direction::Input);
    const auto prefix = std::string(id_prefix(backend)) + ":";
    // The pseudo-node and duplex rules belong to PipeWire alone, so here only "speaker.monitor"
    // drops out of the five inputs.
    EXPECT_EQ(ids(listed), (V{prefix + "mic", prefix + "input_default", prefix + "sink_default",
                              prefix + "headset"}));
  }
  // Outputs keep their monitors' names and their display names; a device without a readable
  // name is left out.
  const std::vector<NamedDevice> outputs = {{"out.monitor", std::nullopt, false, true},
                                            {"output_default", "Default", false, true}};
  const auto listed = list_devices(table(outputs, AudioBackend::PulseAudio), false, std::nullopt,
                                   Direction::Output);
  // An output with no display name is listed with its full id in place of the name.
  EXPECT_EQ(listed, (std::vector<DeviceEntry>{{"pulseaudio:out.monitor", "pulseaudio:out.monitor"},
                                              {"pulseaudio:output_default", "Default"}}));
  // On PipeWire the pseudo-node "output_default" goes and "out.monitor" stays, which leaves one
  // entry.
  EXPECT_EQ(
      list_devices(table(outputs, AudioBackend::PipeWire), true, std::nullopt, Direction::Output)
          .size(),
      1U);
}

TEST(ListDevices, StopsAt128PerDirection) {
  std::vector<NamedDevice> many;
  // Two more than the limit, mic0 to mic129: the first 128 are kept, so the last one listed is
  // mic127.
  for (int i = 0; i < 130; ++i) many.push_back({"mic" + std::to_string(i), std::nullopt, true});
  const auto listed =
      list_devices(table(many, AudioBackend::Alsa), false, std::nullopt, Direction::Input);
  ASSERT_EQ(listed.size(), 128U);
  EXPECT_EQ(listed.back().id, "alsa:mic127");
}

TEST(EchoCancellationChoice, ModesPerMicrophone) {
  media::AudioSettings config;
  // The keys are full ids with the prefix, the same form in which the input is passed.
  config.device_overrides = {{"pipewire:off", media::EchoMode::Off},
                             {"pipewire:own", media::EchoMode::On},
                             {"pipewire:auto", media::EchoMode::Auto}};
  const std::optional<std::string> filter = "Echo-Cancel Source";
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> filter;
    media::EchoMode fallback;
    EchoCancellation expected;
  };
  // Each fallback differs from the stored mode, so a result can come only from the override. On
  // gives the worker's own canceller even though a filter was found; Auto gives Upstream with a
  // filter and Own without one.
  const std::vector<Case> cases = {
      {"pipewire:off", filter, media::EchoMode::Auto, media::echo_state::None{}},
      {"pipewire:own", filter, media::EchoMode::Auto, media::echo_state::Own{}},
      {"pipewire:auto", filter, media::EchoMode::Off,
       media::echo_state::Upstream{"Echo-Cancel Source"}},
      {"pipewire:auto", std::nullopt, media::EchoMode::Off, media::echo_state::Own{}},
      // Not in the map, or no id at all: the default mode.
      {"pipewire:other", filter, media::EchoMode::Off, media::echo_state::None{}},
      {std::nullopt, std::nullopt, media::EchoMode::On, media::echo_state::Own{}},
      {std::nullopt, filter, media::EchoMode::Auto,
       media::echo_state::Upstream{"Echo-Cancel Source"}},
  };
  for (const auto& c : cases) {
    config.echo_cancellation = c.fallback;
    EXPECT_EQ(choose_echo_cancellation(config, c.input, c.filter), c.expected)
        << c.input.value_or("(none)");
  }
}

TEST(EchoCancellationChoice, FilterNameFromGraphOrDevice) {
  graph::GraphInspection found;
  found.echo_canceller = "Echo-Cancel Source";
  // Neither the id nor the display name looks like a canceller here, so the name can have come
  // only from the graph.
  EXPECT_EQ(system_filter_name(found, "pipewire:mic", "Mic"), "Echo-Cancel Source");
  const graph::GraphInspection none;
  // Without a graph the device's own id or name decides, and the display name is carried.
  EXPECT_EQ(system_filter_name(none, "pulseaudio:mic.echo-cancel", "Mic (AEC)"), "Mic (AEC)");
  EXPECT_EQ(system_filter_name(none, "alsa:hw0", "Echo Cancel Mic"), "Echo Cancel Mic");
  EXPECT_EQ(system_filter_name(none, "alsa:hw0", "Mic"), std::nullopt);
  // The prefix is not part of the name.
  EXPECT_EQ(system_filter_name(none, "echocancel:hw0", "Mic"), std::nullopt);
  EXPECT_EQ(system_filter_name(none, std::nullopt, std::nullopt), std::nullopt);
}

TEST(EchoCancellationChoice, PartnerOutput) {
  const std::vector<DeviceEntry> outputs = {{"pipewire:speaker", "Speaker"},
                                            {"pipewire:aec_sink", "AEC output"},
                                            {"pipewire:echo-cancel-sink", "Echo-Cancel Sink"}};
  graph::GraphInspection graph;
  graph.echo_canceller_sink = "echo-cancel-sink";
  // The graph reports a bare node name, and the answer is the full id of the listed output with
  // that name.
  EXPECT_EQ(echo_partner(outputs, graph, "pipewire:x"), "pipewire:echo-cancel-sink");
  // A reported partner that is not listed gives none.
  graph.echo_canceller_sink = "gone";
  // The input's name alone would lead to "aec_sink", which is listed. A sink reported by the graph
  // therefore ends the search even when it is not found.
  EXPECT_EQ(echo_partner(outputs, graph, "pipewire:aec_source"), std::nullopt);
  // The input's name with "source" made "sink", then "input" made "output".
  const graph::GraphInspection none;
  EXPECT_EQ(echo_partner(outputs, none, "pipewire:aec_source"), "pipewire:aec_sink");
  // Both replacements apply to the one name: aec_input_source becomes aec_input_sink, then
  // aec_output_sink.
  EXPECT_EQ(
      echo_partner({{"pulseaudio:aec_output_sink", "x"}}, none, "pulseaudio:aec_input_source"),
      "pulseaudio:aec_output_sink");
  // Else the one output that looks like a canceller; two of them give none.
  EXPECT_EQ(echo_partner(outputs, none, "pipewire:mic"), "pipewire:echo-cancel-sink");
  auto two = outputs;
  two.push_back({"pipewire:other", "Echo Cancel Speakers"});
  EXPECT_EQ(echo_partner(two, none, "pipewire:mic"), std::nullopt);
  // Without an input id there is no partner, not even the lone canceller output that the previous
  // rule would pick.
  EXPECT_EQ(echo_partner(outputs, none, std::nullopt), std::nullopt);
}

// A start-up on a table of devices with a chosen graph inspection.
struct Startup {
  // The graph can be changed between runs, since each inspection returns its current value. The
  // names asked for pile up in `inspected` over all runs of one fixture, and the receiving end of
  // the loop stays here for tests to read.
  testing::TableLayer layer;
  graph::GraphInspection graph;
  std::vector<std::string> inspected;
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);

  // Takes the connection by value, so a test can pass the same table several times and each run
  // starts from its own copy. The stream names and attempt number 3 are fixed, and the tests
  // compare against them.
  Result<AudioStartup, std::string> run(TableConnection connection,
                                        const media::AudioSettings& config, bool capture = true) {
    StartupServices services{.layer = &layer,
                             .inspect =
                                 [this](std::string_view name, bool /*retry*/, bool /*pipewire*/) {
                                   inspected.emplace_back(name);
                                   return graph;
                                 },
                             .err_fd = -1};
    return start_audio(std::make_unique<TableConnection>(std::move(connection)), loop.first,
                       capture, config, {"Microphone", "Voice chat"},
                       std::make_shared<timing::AudioTiming>(false, -1), 3, services);
  }
};

// The default input is the canceller's source but the default output is the plain speaker. A start
// that ends on "echo-cancel-sink" has thus followed the partner rule and not the default.
TableConnection pipewire_with_canceller() {
  TableConnection c(AudioBackend::PipeWire);
  c.table = {{"mic", "Mic", true, false},
             {"speaker", "Speaker", false, true},
             {"echo-cancel-source", "Echo-Cancel Source", true, false},
             {"echo-cancel-sink", "Echo-Cancel Sink", false, true},
             {"input_default", "Default input", true, false}};
  c.default_input = "echo-cancel-source";
  c.default_output = "speaker";
  return c;
}

// The unchecked cast holds only for start-ups made by the fixture, which always wraps a
// TableConnection. The reference points into the start-up and must not outlive it.
const TableConnection& opened(const AudioStartup& startup) {
  return static_cast<const TableConnection&>(*startup.connection);
}

TEST(StartAudio, SystemCancellerTakesItsSinkAndRewritesTheInput) {
  Startup s;
  s.graph.echo_canceller = "Echo-Cancel Source";
  s.graph.echo_canceller_sink = "echo-cancel-sink";
  s.graph.default_source = std::pair{std::string("echo-cancel-source"), std::string("AEC")};
  media::AudioSettings config;
  config.input_device = "pipewire:input_default";  // a pseudo-node the list hides
  auto started = s.run(pipewire_with_canceller(), config);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(s.inspected, std::vector<std::string>{"input_default"});
  // The id comes from the graph's default source, "echo-cancel-source" plus the prefix. The
  // display name stays that of the chosen device, and the graph's own "AEC" is not taken.
  EXPECT_EQ(started->input_id, "pipewire:echo-cancel-source");
  EXPECT_EQ(started->input_name, "Default input");
  EXPECT_EQ(started->output_id, "pipewire:echo-cancel-sink");
  EXPECT_EQ(started->echo_cancellation,
            EchoCancellation(media::echo_state::Upstream{"Echo-Cancel Source"}));
  ASSERT_TRUE(started->microphone.has_value());
  EXPECT_EQ(started->microphone->generation, 3U);
  // Only the reported id is rewritten; the stream itself is still opened on the device that was
  // chosen.
  EXPECT_EQ(opened(*started).opened_inputs, std::vector<std::string>{"input_default"});
  EXPECT_EQ(opened(*started).opened_outputs, std::vector<std::string>{"echo-cancel-sink"});
  EXPECT_EQ(opened(*started).named, (std::vector<std::string>{"Microphone", "Voice chat"}));
  EXPECT_EQ(live::status_text(*started, false),
            "Audio ready · system echo cancellation (Echo-Cancel Source)");

  const auto event = devices_event(*started);
  EXPECT_EQ(ids(event.inputs),
            (std::vector<std::string>{"pipewire:mic", "pipewire:echo-cancel-source"}));
  EXPECT_EQ(event.input, "pipewire:echo-cancel-source");
  EXPECT_EQ(event.output, "pipewire:echo-cancel-sink");
  EXPECT_EQ(event.echo_reference, std::nullopt);

  // A configured output wins over the partner.
  config.output_device = "pipewire:speaker";
  // The graph still names "echo-cancel-sink" as partner, so this run has both candidates and the
  // setting decides.
  auto configured = s.run(pipewire_with_canceller(), config);
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->output_id, "pipewire:speaker");
}

TEST(StartAudio, ConfiguredDevicesFallBackOrAreHonouredWhenHidden) {
  TableConnection pulse(AudioBackend::PulseAudio);
  pulse.table = {{"mic", "Mic", true, false},
                 {"speaker", "Speaker", false, true},
                 {"speaker.monitor", "Monitor of Speaker", true, false}};
  pulse.default_input = "mic";
  pulse.default_output = "speaker";
  media::AudioSettings config;
  config.echo_cancellation = media::EchoMode::Off;

  Startup s;
  config.input_device = "pulseaudio:unplugged";
  config.output_device = "pulseaudio:gone";
  // Neither configured id is in the table, so each direction falls back to its own default and the
  // start still succeeds.
  auto fallback = s.run(pulse, config);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->input_id, "pulseaudio:mic");
  EXPECT_EQ(fallback->output_id, "pulseaudio:speaker");
  EXPECT_EQ(ids(fallback->inputs), std::vector<std::string>{"pulseaudio:mic"});
  EXPECT_EQ(fallback->echo_cancellation, EchoCancellation(media::echo_state::None{}));
  EXPECT_EQ(live::status_text(*fallback, false), "Audio ready");

  // The monitor is never listed, but chosen when configured; ids match byte for byte.
  config.input_device = "pulseaudio:speaker.monitor";
  auto hidden = s.run(pulse, config);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->input_id, "pulseaudio:speaker.monitor");
  // The bare name matches no id, so this falls back to the default microphone although a device of
  // that name exists.
  config.input_device = "speaker.monitor";
  auto unprefixed = s.run(pulse, config);
  ASSERT_TRUE(unprefixed);
  EXPECT_EQ(unprefixed->input_id, "pulseaudio:mic");
}

TEST(StartAudio, MicrophoneMissingOrNotWantedIsNoFailure) {
  media::AudioSettings config;
  config.echo_cancellation = media::EchoMode::Off;
  Startup s;
  auto muted = s.run(pipewire_with_canceller(), config, false);
  ASSERT_TRUE(muted);
  EXPECT_FALSE(muted->microphone.has_value());
  EXPECT_TRUE(opened(*muted).opened_inputs.empty());
  // The start-up is the same in both calls. The second argument alone tells a microphone muted on
  // purpose from one that could not be had.
  EXPECT_EQ(live::status_text(*muted, true), "Audio ready · microphone muted");
  EXPECT_EQ(live::status_text(*muted, false), "Playback ready; microphone unavailable");

  auto refusing = pipewire_with_canceller();
  refusing.refuse_input = "device busy";
  auto failed = s.run(std::move(refusing), config);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_FALSE(failed->microphone.has_value());

  // No input device at all: nothing to inspect, no microphone.
  auto bare = pipewire_with_canceller();
  bare.default_input.reset();
  // Earlier runs on this fixture may have left names here, which would hide whether this run
  // inspected anything.
  s.inspected.clear();
  auto none = s.run(std::move(bare), config);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->input_id, std::nullopt);
  EXPECT_TRUE(s.inspected.empty());
  EXPECT_EQ(devices_event(*none).input, std::nullopt);
}

// Only a device chosen and missing is watched for; its coming back is told to the loop with the
// start's attempt number, and nothing else is.
TEST(StartAudio, AStandInWaitsForTheChosenDevice) {
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> output;
    bool watched;
  };
  const std::vector<Case> cases = {
      {"pipewire:usb", "pipewire:headset", true}, {"pipewire:usb", std::nullopt, true},
      {std::nullopt, "pipewire:headset", true},   {"pipewire:mic", "pipewire:speaker", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or("-") + " " + c.output.value_or("-"));
    Startup s;
    media::AudioSettings config;
    config.echo_cancellation = media::EchoMode::Off;
    config.input_device = c.input;
    config.output_device = c.output;
    auto connection = pipewire_with_canceller();
    connection.default_input = "mic";
    auto started = s.run(std::move(connection), config);
    ASSERT_TRUE(started) << started.error();
    const auto& watch = opened(*started).watch;
    ASSERT_EQ(static_cast<bool>(watch), c.watched);
    if (!watch) continue;
    // Other devices, the other direction's name, the stand-in itself: nothing.
    watch(Direction::Input, "speaker");
    watch(Direction::Output, "usb");
    watch(Direction::Input, "headset");
    watch(Direction::Input, "mic");
    EXPECT_EQ(s.loop.second.size(), 0U);
    // Both names are announced in every watched case, even for a direction where nothing was
    // chosen. With only "usb" chosen one message must arrive, with both chosen two.
    watch(Direction::Input, "usb");
    watch(Direction::Output, "headset");
    const std::size_t told = (c.input ? 1 : 0) + (c.output ? 1 : 0);
    // Stops the test on a wrong count, so that each receive below has a message waiting.
    ASSERT_EQ(s.loop.second.size(), told);
    for (std::size_t i = 0; i < told; ++i) {
      auto message = s.loop.second.receive();
      ASSERT_TRUE(message);
      const auto* back = std::get_if<live::loop_message::ChosenDeviceBack>(&*message);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->generation, 3U);
    }
  }
}

TEST(StartAudio, NoOutputFailsTheStartUp) {
  // The canceller's partner is the only way to an output here; without it there is none.
  auto c = pipewire_with_canceller();
  // The fixture's graph is empty here, so the partner is found by name: "echo-cancel-source"
  // becomes "echo-cancel-sink".
  c.default_output.reset();
  Startup s;
  auto partnered = s.run(c, media::AudioSettings{});
  ASSERT_TRUE(partnered) << partnered.error();
  EXPECT_EQ(partnered->output_id, "pipewire:echo-cancel-sink");
  // The canceller's sink is still in the table, but a plain microphone does not lead the start-up
  // to it. With no default output either, nothing is left to open.
  c.default_input = "mic";
  auto failed = s.run(std::move(c), media::AudioSettings{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no default output device");
}

TEST(StartAudio, NoiseSuppressorAndOwnCancellerStatus) {
  Startup s;
  s.graph.noise_suppressor = "rnnoise";
  auto c = pipewire_with_canceller();
  c.default_input = "mic";
  media::AudioSettings config;
  config.echo_cancellation = media::EchoMode::Off;
  auto noise = s.run(c, config);
  ASSERT_TRUE(noise);
  EXPECT_EQ(live::status_text(*noise, false), "Audio ready · system noise suppression (rnnoise)");
  EXPECT_EQ(devices_event(*noise).noise_suppression_upstream, "rnnoise");
  // Without a partner rule the default output is used.
  EXPECT_EQ(noise->output_id, "pipewire:speaker");

  // Clears the noise suppressor from the first run, so the status has only the worker's own
  // canceller to report.
  s.graph = {};
  config.echo_cancellation = media::EchoMode::On;
  auto own = s.run(c, config);
  ASSERT_TRUE(own);
  EXPECT_EQ(live::status_text(*own, false), "Audio ready · echo cancellation on");
}

}  // namespace
}  // namespace marvek::media_worker::host
