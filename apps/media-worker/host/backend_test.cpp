/*
 * Checks backend choice, fallback order, device naming and the PulseAudio probe against fakes, so
 * no sound server is needed. FakeLayer records each connect attempt and refuses the backends a
 * case lists; the connections it hands out serve one microphone and no output device. Text written
 * to file descriptors is captured in pipes and read back after the call. The probe test changes
 * the process environment and a temporary directory, and puts both back as it goes.
 */
#include "media-worker/host/backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/fd.hpp"

namespace marvek::media_worker::host {
namespace {

using testing::ElementsAre;
constexpr auto PW = AudioBackend::PipeWire;
constexpr auto PA = AudioBackend::PulseAudio;
constexpr auto AL = AudioBackend::Alsa;

// Vector equality compares order as well as content, so `all` also pins the default preference.
// "Pulse" and "ALSA" show that case matters: neither matches a name, so each gives the full list.
// The byte 0xff never occurs in valid UTF-8, which makes that variable count as unset and lets the
// hint "alsa" decide.
TEST(BackendChoice, VariableThenHint) {
  struct Case {
    std::optional<std::string_view> variable;
    std::optional<std::string_view> hint;
    std::vector<AudioBackend> expected;
  };
  const std::vector<AudioBackend> all = {PW, PA, AL};
  const std::vector<Case> cases = {
      {"pulse", {}, {PA}},
      {"pulseaudio", {}, {PA}},
      {"Pulse", {}, all},
      {"alsa", {}, {AL}},
      {"pipewire", "alsa", {PW}},
      {"", "alsa", all},  // a set variable naming nothing still overrides the hint
      {"bogus", "pulse", all},
      {{}, {}, all},
      {{}, "pulse", {PA}},
      {{}, "ALSA", all},
      {"\xff", "alsa", {AL}},  // a value that is not text counts as unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable.value_or("<unset>")) + " / " +
                 std::string(c.hint.value_or("<none>")));
    EXPECT_EQ(backend_candidates(c.variable, c.hint), c.expected);
  }
}

// A missing name or description is passed as an empty optional, which lets the naming tests reach
// each fallback in turn.
struct FakeDevice : Device {
  FakeDevice(AudioBackend b, std::optional<std::string> n, std::optional<std::string> d)
      : which(b), own_name(std::move(n)), text(std::move(d)) {}
  AudioBackend backend() const override { return which; }
  std::optional<std::string> name() const override { return own_name; }
  std::optional<std::string> description() const override { return text; }
  Result<StreamConfig, DeviceLayerError> default_config(Direction /*direction*/) const override {
    return StreamConfig{};
  }
  AudioBackend which;
  std::optional<std::string> own_name;
  std::optional<std::string> text;
};

struct FakeConnection : AudioConnection {
  explicit FakeConnection(AudioBackend b) : which(b) {}
  AudioBackend backend() const override { return which; }
  std::vector<std::unique_ptr<Device>> devices(Direction /*direction*/) override { return {}; }
  // Input and output answer differently so that one connection covers both a default device and
  // the absence of one.
  std::unique_ptr<Device> default_device(Direction direction) override {
    if (direction == Direction::Input) {
      return std::make_unique<FakeDevice>(which, "mic", "Built-in Microphone");
    }
    return nullptr;
  }
  // Records every call in order; an empty list afterwards proves that no name was sent.
  void name_next_stream(std::string name, std::uint8_t code) override {
    named.emplace_back(std::move(name), code);
  }
  Result<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(const Device&,
                                                                       const StreamConfig&,
                                                                       std::optional<std::uint32_t>,
                                                                       InputData,
                                                                       ErrorCallback) override {
    // The interface requires both build functions, but the tests here stop before opening a
    // stream, so an error is enough.
    return tl::unexpected(DeviceLayerError::backend("no streams here"));
  }
  Result<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const Device&, const StreamConfig&, std::optional<std::uint32_t>, OutputData,
      ErrorCallback) override {
    return tl::unexpected(DeviceLayerError::backend("no streams here"));
  }
  AudioBackend which;
  std::vector<std::pair<std::string, std::uint8_t>> named;
};

struct FakeLayer : DeviceLayer {
  Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
      AudioBackend backend) override {
    // Recorded before the refusal check, so `tried` counts refused backends as well as connected
    // ones.
    tried.push_back(backend);
    if (auto it = refuse.find(backend); it != refuse.end()) {
      // The unavailable kind makes message() add "no audio server: " in front, which is why the
      // expected texts carry that prefix while start-up failures do not.
      return tl::unexpected(DeviceLayerError::unavailable(it->second));
    }
    return std::make_unique<FakeConnection>(backend);
  }
  std::map<AudioBackend, std::string> refuse;
  std::vector<AudioBackend> tried;
};

std::string drain(Pipe& pipe) {
  // The write end must be closed first: while it stays open, read_some would wait for more data
  // instead of reporting the end. Nothing may write to this pipe afterwards, and what was written
  // before must fit in the pipe's buffer, as nobody reads until now.
  pipe.write.reset();
  std::string out;
  std::array<std::uint8_t, 4096> buffer{};
  while (true) {
    auto n = read_some(pipe.read.get(), buffer);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

// A backend can fail in two places, at connect (`refuse`) or in start-up (`failing_start`), and
// either must move on to the next candidate. In the case where all fail, PipeWire and PulseAudio
// are refused while Alsa connects and then fails to start, so both kinds of text appear in one
// joined error.
TEST(BackendChoice, FallsThroughInOrder) {
  struct Case {
    const char* name;
    std::vector<AudioBackend> candidates;
    std::map<AudioBackend, std::string> refuse;
    std::optional<AudioBackend> failing_start;  // connects, but its start-up fails
    Result<AudioBackend, std::string> expected;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"PipeWire first", {PW, PA, AL}, {}, {}, PW, ""},
      {"PipeWire absent",
       {PW, PA, AL},
       {{PW, "socket missing"}},
       {},
       PA,
       "audio host PipeWire unavailable: no audio server: socket missing\n"},
      {"PipeWire start-up fails",
       {PW, PA, AL},
       {},
       PW,
       PA,
       "audio host PipeWire unavailable: no output device\n"},
      {"all fail, joined in order",
       {PW, PA, AL},
       {{PW, "a"}, {PA, "b"}},
       AL,
       tl::unexpected(std::string(
           "PipeWire: no audio server: a; PulseAudio: no audio server: b; Alsa: no output "
           "device")),
       "audio host PipeWire unavailable: no audio server: a\n"
       "audio host PulseAudio unavailable: no audio server: b\n"
       "audio host Alsa unavailable: no output device\n"},
      {"a named backend fails alone",
       {PA},
       {{PA, "b"}},
       {},
       tl::unexpected(std::string("PulseAudio: no audio server: b")),
       "audio host PulseAudio unavailable: no audio server: b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayer layer;
    layer.refuse = c.refuse;
    auto pipe = make_pipe().value();
    timing::AudioTiming timing(true, pipe.write.get());
    StartupFn<AudioBackend> start_up =
        [&](std::unique_ptr<AudioConnection> connection) -> Result<AudioBackend, std::string> {
      // An empty `failing_start` equals no backend, so start-up then succeeds for whichever one
      // connected.
      if (connection->backend() == c.failing_start) {
        return tl::unexpected(std::string("no output device"));
      }
      return connection->backend();
    };
    auto err = make_pipe().value();
    // On success the value is the backend that started, which shows where the search stopped as
    // well as that it succeeded.
    EXPECT_EQ(connect_first(c.candidates, layer, start_up, timing, err.write.get()), c.expected);
    EXPECT_EQ(drain(err), c.lines);
    // One begin stage per backend tried, one connected stage per backend that connected.
    const auto stages = drain(pipe);
    // Counts occurrences of `what`; the searches below end in a space so that a longer stage name
    // sharing the same beginning is not counted.
    const auto count = [&](std::string_view what) {
      std::size_t n = 0;
      for (auto at = stages.find(what); at != std::string::npos; at = stages.find(what, at + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(count("stage=host_connect_begin "), layer.tried.size());
    // The subtraction holds because every refused backend in these cases is reached. With PipeWire
    // refused, two are tried and one connects; when all fail, three are tried, two refused and one
    // connects.
    EXPECT_EQ(count("stage=host_connected "), layer.tried.size() - c.refuse.size());
  }
}

TEST(DeviceNames, IdentifierAndDisplayName) {
  EXPECT_EQ(device_id(FakeDevice(PW, "alsa_output.pci", {})), "pipewire:alsa_output.pci");
  EXPECT_EQ(device_id(FakeDevice(AL, "default", {})), "alsa:default");
  // A description does not stand in for a missing name: without a name there is no identifier,
  // though the display name could still be "Speakers".
  EXPECT_EQ(device_id(FakeDevice(PA, {}, "Speakers")), std::nullopt);
  EXPECT_EQ(device_display_name(FakeDevice(PA, "sink", "Speakers")), "Speakers");
  EXPECT_EQ(device_display_name(FakeDevice(PA, "sink", {})), "pulseaudio:sink");
  EXPECT_EQ(device_display_name(FakeDevice(PA, {}, {})), "Unknown device");
  // Only the first colon separates, so a backend name containing colons survives the round trip.
  EXPECT_EQ(backend_device_name("pulseaudio:a:b"), "a:b");
  EXPECT_EQ(backend_device_name("plain"), "plain");
}

TEST(DeviceNames, StreamNameKindCodes) {
  // ALSA expects an empty list, meaning name_next_stream is not called at all rather than called
  // with some other code.
  for (const auto& [backend, expected] :
       std::vector<std::pair<AudioBackend, std::vector<std::pair<std::string, std::uint8_t>>>>{
           {PW, {{"Voice chat", 3}}}, {PA, {{"Voice chat", 255}}}, {AL, {}}}) {
    FakeConnection connection(backend);
    set_stream_name(connection, "Voice chat");
    EXPECT_EQ(connection.named, expected);
  }
}

// Sets or, for a null value, removes a variable for the length of a scope, then restores what was
// there, including its absence. The name is kept as a pointer, so it must outlive the object; the
// string literals used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PulseProbe, ServerVariableOrSocketPath) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char templ[] = "/tmp/marvek-pulse-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  const auto with_socket = dir / "with";
  std::filesystem::create_directories(with_socket / "pulse");
  // A plain file is enough, as the probe checks only that the path exists and not that it is a
  // socket.
  std::ofstream(with_socket / "pulse" / "native").put('x');
  const auto without = dir / "without";
  std::filesystem::create_directories(without);

  struct Case {
    const char* server;
    std::optional<std::string> runtime;
    bool reachable;
  };
  // The second and third cases both have an empty PULSE_SERVER, which must count as unset: the
  // answer then depends on the runtime directory alone, false without one and true with the file
  // present.
  for (const auto& c : std::vector<Case>{{"unix:/somewhere", {}, true},
                                         {"", {}, false},
                                         {"", with_socket.string(), true},
                                         {nullptr, without.string(), false},
                                         {nullptr, {}, false}}) {
    // Both guards are rebuilt on each pass, so no case sees the variables of the one before or
    // those of the user's own session.
    ScopedEnv server("PULSE_SERVER", c.server);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
    EXPECT_EQ(pulse_server_reachable(), c.reachable)
        << (c.server ? c.server : "<unset>") << " " << c.runtime.value_or("<unset>");
    FakeLayer layer;
    const auto input = default_pulse_device(layer, Direction::Input);
    if (c.reachable) {
      using Pair = std::pair<std::string, std::string>;
      EXPECT_EQ(input, Pair("pulseaudio:mic", "Built-in Microphone"));
      // The server is reachable and the connection succeeds, but the fake has no default output,
      // so the result is none.
      EXPECT_EQ(default_pulse_device(layer, Direction::Output), std::nullopt);
    } else {
      EXPECT_EQ(input, std::nullopt);
      EXPECT_TRUE(layer.tried.empty());  // no connection without a server
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marvek::media_worker::host
