// The shared-audio capture against a private headless PipeWire session: pw-play streams of
// sox-made tones as the applications, pw-record as a recorder, pw-link as a foreign program, and
// pw-dump to read back the links the capture made.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "media-worker/call_audio/pipewire/capture.hpp"
#include "media-worker/call_audio/policy/policy.hpp"
#include "media/headless_pipewire.hpp"

namespace marvek::media_worker::call_audio::pipewire {
namespace {

using namespace std::chrono_literals;
using Link = std::pair<std::uint32_t, std::uint32_t>;  // (output port, input port)

// One pw-dump reduced to what the tests compare. A default value, with capture at kInvalidId and
// the containers empty, also stands for a dump that failed to run or to parse, so the conditions
// passed to dump_until ask for a number of links that are present, not just for something absent.
struct Graph {
  std::uint32_t capture = kInvalidId;
  // A name carried by several nodes keeps the node dumped last, so streams that are compared
  // through predicted() need distinct names.
  std::map<std::string, std::uint32_t> node_by_app;  // application.name -> node
  std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> out_ports;  // -> node, channel
  std::map<std::string, std::uint32_t> capture_inputs;                       // channel -> port
  std::set<Link> into_capture;
};

// Property values come as JSON strings, numbers or booleans. Strings are returned without quotes
// and the rest as their JSON text, so 42 and "42" both give 42, and true can be compared with
// "true". A missing key gives an empty string.
std::string prop_text(const json::Value& props, const char* key) {
  if (!props.contains(key)) return {};
  const auto& v = props[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The private server with its null sink, plus helpers that start players and read the graph back.
// Tests check ready() first, because a failed setup leaves the object constructed but without a
// usable sink.
class Session {
 public:
  Session() {
    if (!server_.ready()) return;
    // A null sink drives the graph; the players link to it as well as to the capture.
    ok_ = server_.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker"}) ==
          0;
  }
  bool ready() const { return ok_; }
  testing::HeadlessPipeWire& server() { return server_; }

  // The file name holds only the frequency, and an existing file is returned as it is, so a
  // different channel count needs a different frequency: tone-a uses 440 Hz mono and tone-b 660 Hz
  // stereo. At 60 s a tone outlasts the 10 s waits of the tests.
  std::filesystem::path tone(int hz, int channels) {
    const auto path = server_.runtime_dir() / ("tone" + std::to_string(hz) + ".wav");
    if (!std::filesystem::exists(path)) {
      EXPECT_EQ(server_.run("/usr/bin/sox",
                            {"-n", "-r", "48000", "-c", std::to_string(channels), path.string(),
                             "synth", "60", "sine", std::to_string(hz), "vol", "0.5"}),
                0);
    }
    return path;
  }
  // The application.name set here is the key under which dump() later files the stream's node. The
  // tone file is complete before the player starts, since tone() waits for sox.
  std::optional<sandbox::ChildProcess> play(const std::string& app, int hz, int channels = 1) {
    return server_.start_tool(
        "/usr/bin/pw-play",
        {"--properties", "{ application.name = \"" + app + "\" }", tone(hz, channels).string()});
  }

  // Works in two passes. The first finds the nodes and sets ports and links aside, because a port
  // or link can stand before the capture node in the dump and can only be judged once that node's
  // id is known. A dump that fails returns the empty Graph.
  Graph dump() {
    Graph graph;
    const auto out = server_.runtime_dir() / "dump.json";
    // The shell is there for the redirection: run() is used for its status, so the JSON has to
    // travel through a file.
    if (server_.run("/bin/sh", {"-c", "/usr/bin/pw-dump > " + out.string()}) != 0) return graph;
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = json::parse(text.str());
    if (!parsed || !parsed->is_array()) return graph;
    // These point into `parsed`, which must stay alive and unchanged until the second pass is
    // over.
    std::vector<const json::Value*> links;
    std::map<std::uint32_t, const json::Value*> ports;
    for (const auto& object : *parsed) {
      const auto type = object.value("type", std::string());
      if (!object.contains("info") || !object["info"].is_object()) continue;
      const auto& info = object["info"];
      const auto id = object["id"].get<std::uint32_t>();
      if (type == "PipeWire:Interface:Node" && info.contains("props")) {
        const auto& props = info["props"];
        if (prop_text(props, "node.name") == "marvek-shared-audio") graph.capture = id;
        const auto app = prop_text(props, "application.name");
        if (!app.empty()) graph.node_by_app[app] = id;
      } else if (type == "PipeWire:Interface:Port") {
        ports[id] = &object;
      } else if (type == "PipeWire:Interface:Link") {
        links.push_back(&object);
      }
    }
    for (const auto& [id, object] : ports) {
      const auto& props = (*object)["info"]["props"];
      // node.id may be written as a number or as a string; prop_text turns both into digits that
      // stoul accepts.
      const auto node = static_cast<std::uint32_t>(std::stoul(prop_text(props, "node.id")));
      const auto direction = prop_text(props, "port.direction");
      const auto channel = prop_text(props, "audio.channel");
      if (node == graph.capture && direction == "in") graph.capture_inputs[channel] = id;
      // The monitor ports of a sink are outputs too. Leaving them out here keeps predicted() from
      // expecting links from them. A port without the property yields an empty string and counts
      // as an ordinary output.
      if (direction == "out" && prop_text(props, "port.monitor") != "true") {
        graph.out_ports[id] = {node, channel};
      }
    }
    for (const auto* link : links) {
      const auto& info = (*link)["info"];
      // Players are also linked to the null sink; only links that end at the capture node count.
      if (info["input-node-id"].get<std::uint32_t>() == graph.capture) {
        graph.into_capture.insert({info["output-port-id"].get<std::uint32_t>(),
                                   info["input-port-id"].get<std::uint32_t>()});
      }
    }
    return graph;
  }

  // The links the channel table gives for the output ports of these applications' nodes.
  static std::set<Link> predicted(const Graph& graph, const std::vector<std::string>& apps) {
    std::set<Link> links;
    // The capture node can show in a dump before its input ports do: nothing is predicted yet.
    const auto left = graph.capture_inputs.find("FL");
    const auto right = graph.capture_inputs.find("FR");
    if (left == graph.capture_inputs.end() || right == graph.capture_inputs.end()) return links;
    for (const auto& app : apps) {
      const auto node = graph.node_by_app.find(app);
      // An application that has not appeared yet adds nothing, so two empty sets can compare equal
      // early on. That is why the waits check the number of links as well.
      if (node == graph.node_by_app.end()) continue;
      for (const auto& [port, owner] : graph.out_ports) {
        if (owner.first != node->second) continue;
        const auto targets = policy::channel_targets(owner.second);
        // A target that is neither Left nor Right passes both conditions. A mono port thus gives
        // two links, while FL and FR give one each: a mono and a stereo player together make 4.
        if (targets != policy::Targets::Right) links.insert({port, left->second});
        if (targets != policy::Targets::Left) links.insert({port, right->second});
      }
    }
    return links;
  }

  // Polls pw-dump until `done` holds or 10 s pass.
  Graph dump_until(const std::function<bool(const Graph&)>& done) {
    // After a timeout the last graph is returned just like a successful one, so callers assert on
    // the result again.
    Graph graph;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      graph = dump();
      if (done(graph)) break;
      std::this_thread::sleep_for(100ms);
    }
    return graph;
  }

 private:
  testing::HeadlessPipeWire server_;
  bool ok_ = false;
};

// One capture thread with its channels, stopped through its stop channel when dropped.
struct CaptureRun {
  reference::RingConsumer<float> samples;
  std::optional<channel::Receiver<StartupReport>> report;
  std::optional<channel::Receiver<InboxMessage>> inbox;
  std::optional<StopSender> stop;
  std::thread thread;
  // Two levels of optional: the outer one says that a report arrived, the inner one holds the text
  // of a failed start. An outer value with an empty StartupReport inside is therefore a successful
  // start.
  std::optional<StartupReport> started;

  // Blocks until the capture thread has reported, so a test can read `started` without any
  // synchronisation of its own.
  CaptureRun() {
    // Room for 96,000 floats, which is one second of interleaved stereo at 48 kHz.
    auto [ring_in, ring_out] = reference::spsc_ring<float>(96'000);
    samples = std::move(ring_out);
    auto [report_in, report_out] = channel::bounded<StartupReport>(1);
    auto [inbox_in, inbox_out] = channel::bounded<InboxMessage>(kInboxCapacity);
    auto channel_pair = stop_channel();
    EXPECT_TRUE(channel_pair);
    auto [stop_in, stop_out] = std::move(*channel_pair);
    report.emplace(std::move(report_out));
    inbox.emplace(std::move(inbox_out));
    stop.emplace(std::move(stop_in));
    // The 3 is the generation of this run; it has to come back unchanged in CaptureEnded.
    thread = std::thread(run_capture, CaptureInputs{std::move(ring_in), std::move(report_in),
                                                    std::move(inbox_in), 3, std::move(stop_out)});
    started = report->receive();
  }
  ~CaptureRun() { end(); }
  void end() {
    // Makes a second call harmless and covers tests that joined the thread themselves. Without the
    // join, destroying a joinable std::thread would terminate the whole test program.
    if (!thread.joinable()) return;
    stop->send();
    thread.join();
  }
  // Takes one message out of the inbox, so a size of 0 afterwards means that exactly one was sent.
  // No message within the limit gives nullopt; a message of another kind makes std::get throw,
  // which fails the test.
  std::optional<inbox::CaptureEnded> ended(std::chrono::seconds limit = 10s) {
    auto got = inbox->receive_for(limit);
    if (!got.message) return std::nullopt;
    return std::get<inbox::CaptureEnded>(*got.message);
  }
};

TEST(SharedAudioCaptureOnPipeWire, WithoutAServerTheShareNeverStarts) {
  testing::HeadlessPipeWire none(testing::SoundServer::None);
  ASSERT_TRUE(none.ready());
  CaptureRun run;
  ASSERT_TRUE(run.started.has_value());
  EXPECT_EQ(*run.started, std::optional<std::string>(std::string(kNeedsPipeWire)));
  // Joined without a stop message: after a failed start the thread has to return by itself.
  run.thread.join();
  EXPECT_EQ(run.inbox->size(), 0U);
}

TEST(SharedAudioCaptureOnPipeWire, LinksFollowTheApplicationsAndTheirToneArrives) {
  Session session;
  ASSERT_TRUE(session.ready());
  auto a = session.play("tone-a", 440);
  auto b = session.play("tone-b", 660, 2);
  ASSERT_TRUE(a && b);
  CaptureRun run;
  ASSERT_EQ(run.started, std::optional<StartupReport>(StartupReport{}));

  auto graph = session.dump_until([](const Graph& g) {
    return g.capture != kInvalidId && g.node_by_app.contains("tone-a") &&
           g.node_by_app.contains("tone-b") &&
           g.into_capture == Session::predicted(g, {"tone-a", "tone-b"}) &&
           g.into_capture.size() == 4;
  });
  ASSERT_NE(graph.capture, kInvalidId);
  EXPECT_EQ(graph.into_capture, Session::predicted(graph, {"tone-a", "tone-b"}));
  EXPECT_EQ(graph.into_capture.size(), 4U);  // mono to both inputs, FL and FR to one each

  // What arrives is the two tones: interleaved stereo with signal in it.
  std::vector<float> got(9'600);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for half the ring, 48,000 samples or half a second of stereo, so that the part examined
  // below lies well after the start.
  while (run.samples.available() < 96'000 / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // Drops the older samples and keeps the newest 9,600, which are 100 ms of stereo.
  run.samples.discard(run.samples.available() - got.size());
  ASSERT_EQ(run.samples.pop_into(got), got.size());
  double energy = 0;
  for (const float s : got) energy += static_cast<double>(s) * s;
  // A sine at half scale has an RMS of about 0.35 and silence has 0, so 0.1 separates the two with
  // room for level differences.
  EXPECT_GT(std::sqrt(energy / static_cast<double>(got.size())), 0.1);

  // A stream started later is linked; one that ends takes its links along.
  auto c = session.play("tone-c", 880);
  // The mono tone-c adds two links to the four already there.
  graph = session.dump_until([](const Graph& g) {
    return g.node_by_app.contains("tone-c") &&
           g.into_capture == Session::predicted(g, {"tone-a", "tone-b", "tone-c"}) &&
           g.into_capture.size() == 6;
  });
  EXPECT_EQ(graph.into_capture.size(), 6U);
  (void)a->kill();
  // Four links remain, two from tone-b and two from tone-c. The count is needed because an empty
  // graph would also lack tone-a.
  graph = session.dump_until([](const Graph& g) {
    return !g.node_by_app.contains("tone-a") && g.into_capture.size() == 4;
  });
  EXPECT_EQ(graph.into_capture, Session::predicted(graph, {"tone-b", "tone-c"}));

  // end() joins the thread, so the inbox is final and the dump below is taken after the capture
  // has finished.
  run.end();
  EXPECT_EQ(run.inbox->size(), 0U) << "a stop through the channel reports nothing";
  graph = session.dump();
  EXPECT_EQ(graph.capture, kInvalidId);
}

TEST(SharedAudioCaptureOnPipeWire, AProgramRecordingAMonitorIsNotShared) {
  Session session;
  ASSERT_TRUE(session.ready());
  // A recording of the sink's monitor beside a player: the recorder's input stream and the
  // monitor stay unlinked, the player is shared. (A program that does both is kept out whole;
  // the graph tests in memory show that.)
  auto record = session.server().start_tool(
      "/usr/bin/pw-record",
      {"--properties", "{ application.name = \"recorder\" stream.capture.sink = true }",
       (session.server().runtime_dir() / "rec.wav").string()});
  auto player = session.play("player", 440);
  ASSERT_TRUE(record && player);
  CaptureRun run;
  ASSERT_EQ(run.started, std::optional<StartupReport>(StartupReport{}));
  auto graph = session.dump_until([](const Graph& g) {
    // Waiting for the recorder's node shows that it was in the graph and still got no link. The
    // two links are the mono player's, one to each input.
    return g.node_by_app.contains("player") && g.node_by_app.contains("recorder") &&
           g.into_capture.size() == 2;
  });
  EXPECT_EQ(graph.into_capture, Session::predicted(graph, {"player"}));
}

TEST(SharedAudioCaptureOnPipeWire, AForeignLinkStopsTheShareAndIsDestroyed) {
  Session session;
  ASSERT_TRUE(session.ready());
  auto a = session.play("tone-a", 440);
  ASSERT_TRUE(a);
  CaptureRun run;
  ASSERT_EQ(run.started, std::optional<StartupReport>(StartupReport{}));
  // The capture's own two links must exist first, so that the link made below is the only one it
  // did not create.
  auto graph = session.dump_until([](const Graph& g) { return g.into_capture.size() == 2; });
  ASSERT_EQ(graph.into_capture.size(), 2U);
  // The sink's monitor into our FL input, made by pw-link's own client.
  ASSERT_EQ(session.server().run("/usr/bin/pw-link",
                                 {"speaker:monitor_FL", "marvek-shared-audio:input_FL"}),
            0);
  const auto ended = run.ended();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->reason, policy::kForeignLink);
  EXPECT_EQ(ended->generation, 3U);
  // No stop is sent; the foreign link alone has to end the thread. Joining before the dump makes
  // sure the node has had its chance to go.
  run.thread.join();
  graph = session.dump();
  EXPECT_EQ(graph.capture, kInvalidId);
  EXPECT_TRUE(graph.into_capture.empty());
}

TEST(SharedAudioCaptureOnPipeWire, AVanishedServerEndsTheShareOnce) {
  Session session;
  ASSERT_TRUE(session.ready());
  CaptureRun run;
  ASSERT_EQ(run.started, std::optional<StartupReport>(StartupReport{}));
  session.server().kill_daemon(1);
  const auto ended = run.ended();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->reason, policy::kServerGone);
  // Only after the join can no further message arrive, so the empty inbox proves that the end was
  // reported once.
  run.thread.join();
  EXPECT_EQ(run.inbox->size(), 0U);
}

}  // namespace
}  // namespace marvek::media_worker::call_audio::pipewire
