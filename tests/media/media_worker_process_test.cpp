// The media worker as a process: the argument scan on the plain program, the codec service and
// the live start-up confined by their sandbox kinds on the real prlimit and bwrap. libopus
// itself is the oracle of the codec service.

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "build_paths.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/codec_service.hpp"
#include "ipc/media/live.hpp"
#include "media/headless_pipewire.hpp"
#include "sandbox/sandbox.hpp"
#include "update-verifier/verifier_process.hpp"

namespace marvek {
namespace {

namespace media = ipc::media;
using marvek::testing::Outcome;
using marvek::testing::run_verifier;

// Runs the worker binary as a child process, feeds it bytes on standard input and checks its exit
// status, standard output and standard error. The plain tests start the program directly; those of
// the fixture wrap it in the command line that the sandbox builder yields for a kind, and are
// skipped where the sandbox tools cannot start. Codec requests are framed into one input buffer
// and the output is split back into replies, so answers are matched to requests by position and
// id. Expected codec results come from libopus run here on the same frames in the same order,
// because its state carries over between frames.
const std::string kWorker = MARVEK_BIN_DIR "/marvek-media-worker";
// Three consecutive words of the bwrap command line. live_with_timing searches for them as one
// run, so their order and number matter.
const std::vector<std::string> kTimingSetenv = {"--setenv", "MARVEK_AUDIO_TIMING", "1"};

std::string text(const Bytes& bytes) { return std::string(as_text(bytes)); }

// The worker with argv[0] set to `name` (bash's exec -a), and an environment of one variable.
std::vector<std::string> named(const std::string& name, const std::vector<std::string>& args) {
  // Bash assigns the words after the script from $0 on: $0 is the worker's path and $1 the name
  // that it is to see as argv[0].
  std::string script = "export MARVEK_AUDIO_TIMING=1; exec -a \"$1\" \"$0\"";
  // The worker's arguments begin at $2, hence i + 2. Two of them make the command end in "$1" "$0"
  // "$2" "$3", and the quotes keep each one a single word.
  for (std::size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 2) + "\"";
  std::vector<std::string> argv = {"/bin/bash", "-c", script, kWorker, name};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(MediaWorkerProgram, TheArgumentScanChoosesTheMode) {
  {
    // A missing stage is reported like an unknown one, with an empty name. The message is printed
    // in quoted form, so its inner quotes arrive escaped.
    const Outcome o = run_verifier({kWorker, "--bench"}, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(text(o.err), "Error: \"unknown bench stage \\\"\\\"\"\n");
    EXPECT_TRUE(o.out.empty());
  }
  {
    // Stage names are case-sensitive: "capture" is accepted in the bench test below.
    const Outcome o = run_verifier({kWorker, "--bench", "Capture"}, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(text(o.err), "Error: \"unknown bench stage \\\"Capture\\\"\"\n");
  }
  {
    // The bench rule comes before the probe: the input stage runs and prints nothing, where
    // the probe would have printed its report.
    const Outcome o = run_verifier({kWorker, "--probe-route", "--bench", "input"}, {});
    EXPECT_EQ(o.status, 0) << text(o.err);
    EXPECT_TRUE(o.err.empty()) << text(o.err);
    EXPECT_TRUE(o.out.empty());
  }
  {
    // argv[0] takes part: "--live" there starts the live session, which traces its start.
    const Outcome o = run_verifier(named("--live", {}), {});
    EXPECT_EQ(o.status, 0) << text(o.err);
    EXPECT_TRUE(text(o.err).starts_with("audio-timing stage=worker_start elapsed_us="))
        << text(o.err);
    // The script exports the timing variable for this run too, so the empty standard error shows
    // that the codec service does not trace its start.
    const Outcome codec = run_verifier(named("media", {"--codec-worker", "opus"}), {});
    EXPECT_EQ(codec.status, 0);
    EXPECT_TRUE(codec.err.empty()) << text(codec.err);
  }
  {
    // No sound server at all: every backend fails and the probe reports them.
    const Outcome o = run_verifier({kWorker, "--probe-route"}, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(text(o.out).empty());
    // The newline at the front of the searched text requires at least one line before the final
    // error.
    EXPECT_NE(text(o.err).find("\nError: \"PipeWire: "), std::string::npos) << text(o.err);
  }
  {
    // On a lone PulseAudio daemon: its null sink plays, and the sink's monitor, the only
    // source and so the default microphone, is not offered as one.
    testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
    ASSERT_TRUE(session.ready());
    // env sets the runtime directory for the child alone, so the probe looks for its sound server
    // in the session's directory.
    const Outcome o =
        run_verifier({"/usr/bin/env", "XDG_RUNTIME_DIR=" + session.runtime_dir().string(), kWorker,
                      "--probe-route"},
                     {});
    EXPECT_EQ(o.status, 0) << text(o.err);
    const std::string line = text(o.out);
    EXPECT_TRUE(line.starts_with(R"({"input":"pulseaudio:speaker.monitor",)"
                                 R"("output":"pulseaudio:speaker","echo_cancellation":"marvek",)"))
        << line;
    EXPECT_NE(line.find(R"("inputs":[],"outputs":[{"id":"pulseaudio:speaker",)"), std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with("}\n")) << line;
  }
  {
    // The byte 0xFF cannot occur in UTF-8. The process has to end with a status of its own, apart
    // from the 1 that the reported errors above give.
    const Outcome o = run_verifier({kWorker, "--live", "\xFF"}, {});
    EXPECT_TRUE(o.exited);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.status, 1);
  }
}

// ---- Under the sandbox -------------------------------------------------------------------

std::vector<std::string> confined(const sandbox::SandboxSpec& spec, const sandbox::Host& host) {
  // A command that cannot be built is recorded as a test failure here. The caller still gets a
  // non-empty argv, whose program does not exist, and needs no error path of its own.
  auto command = sandbox::build_command(kWorker, spec, host);
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// The codec service's kind: the musical-bot codec worker's, started with "--codec-worker opus".
std::vector<std::string> codec_service() {
  return confined(sandbox::spec::MusicbotCodec{"opus"}, sandbox::system_host());
}

// Runs the codec service once on empty input and keeps the answer for the rest of the process, as
// the static is initialised a single time.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const Outcome o = run_verifier(codec_service(), {});
    const std::string err = text(o.err);
    // Only an error printed by bwrap or prlimit counts as a missing sandbox. If the worker itself
    // fails, the result stays empty, so the tests run and show the failure instead of being
    // skipped.
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

// Base of the tests that need the sandbox. A skip in SetUp keeps the test body from running.
class ConfinedMediaWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
};

Bytes request(std::uint64_t id, const media::CodecRequest& r) {
  return ipc::framing::encode_frame(id, r, SIZE_MAX).value();
}

// Joins the frames in list order. A list of pairs, unlike a map, keeps the order and lets an id
// occur twice.
Bytes requests(const std::vector<std::pair<std::uint64_t, media::CodecRequest>>& list) {
  Bytes out;
  for (const auto& [id, r] : list) {
    const Bytes frame = request(id, r);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Splits the output on its four-byte big-endian length prefixes. A prefix of 00 00 01 2C means a
// body of 300 bytes, so the next frame starts 304 bytes further on. An incomplete tail is dropped
// without a failure, which is why callers assert the number of replies first.
std::vector<ipc::framing::DecodedFrame<media::CodecReply>> replies(const Bytes& out) {
  std::vector<ipc::framing::DecodedFrame<media::CodecReply>> got;
  for (std::size_t at = 0; at + 4 <= out.size();) {
    const std::size_t n = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                          (std::size_t{out[at + 2]} << 8) | out[at + 3];
    if (at + 4 + n > out.size()) break;
    auto decoded = ipc::framing::decode_frame<media::CodecReply>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(decoded) << decoded.error().debug();
    if (!decoded) break;
    got.push_back(std::move(*decoded));
    at += 4 + n;
  }
  return got;
}

media::CodecRequest encode(std::vector<float> pcm) {
  return media::codec_request::Encode{std::move(pcm)};
}
media::CodecRequest decode(Bytes packet) { return media::codec_request::Decode{std::move(packet)}; }

// Gives nothing for any reply but Failed. Comparing with EXPECT_EQ thus also catches an unexpected
// success, while EXPECT_NE accepts a success as well as another message.
std::optional<std::string> failure(const media::CodecReply& reply) {
  if (const auto* f = std::get_if<media::codec_reply::Failed>(&reply)) return f->message;
  return std::nullopt;
}

// All ten requests share one run, so a refused request must neither end the service nor cost a
// later one its reply.
TEST_F(ConfinedMediaWorker, CodecServiceChecksEveryRequestAndEchoesIds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> with_nan(960, 0.0f);
  with_nan[480] = nan;
  std::vector<float> with_inf(960, 0.0f);
  with_inf[0] = -inf;
  std::vector<float> over(960, 0.0f);
  // The smallest float above 1.0, to test the upper bound at its very edge.
  over[1] = std::nextafter(1.0f, 2.0f);
  const std::string pcm = "expected 20 ms of finite mono PCM in [-1, 1]";
  const std::string length = "invalid Opus packet length";

  // A frame is 960 samples, 20 ms at 48 kHz, and the first two requests miss that by one on either
  // side. The ids include 0, a repeated 7 and the largest 64-bit value, out of order, since the
  // service has to echo them without reading anything into them. The packets of 7,663 and 0 bytes
  // lie just outside the accepted lengths.
  const Bytes input = requests({
      {1, encode(std::vector<float>(959, 0.0f))},
      {2, encode(std::vector<float>(961, 0.0f))},
      {3, encode(with_nan)},
      {0, encode(with_inf)},
      {4, encode(over)},
      {7, encode(std::vector<float>(960, 1.0f))},
      {7, encode(std::vector<float>(960, -1.0f))},
      {UINT64_MAX, decode(Bytes(7'663, 0x01))},
      {8, decode({})},
      {9, decode(Bytes(7'662, 0x01))},
  });
  const Outcome o = run_verifier(codec_service(), input);
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.err.empty()) << text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 10u);
  const std::uint64_t ids[] = {1, 2, 3, 0, 4, 7, 7, UINT64_MAX, 8, 9};
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].request_id, ids[i]) << i;
  for (std::size_t i : {0, 1, 2, 3, 4}) EXPECT_EQ(failure(got[i].message), pcm) << i;
  // Samples of exactly 1.0 and -1.0 belong to the closed range, so these two frames are encoded.
  for (std::size_t i : {5, 6}) {
    const auto* packet = std::get_if<media::codec_reply::Encoded>(&got[i].message);
    ASSERT_TRUE(packet) << i;
    EXPECT_FALSE(packet->packet.empty());
    EXPECT_LE(packet->packet.size(), media::kCodecMaxPacket);
  }
  EXPECT_EQ(failure(got[7].message), length);
  EXPECT_EQ(failure(got[8].message), length);
  // The longest packet is handed to the codec, which judges it itself.
  EXPECT_NE(failure(got[9].message), length);
}

// libopus at the service's settings, in this process.
struct Oracle {
  // Both codecs are stateful: an instance gives the service's results only if it gets the same
  // frames in the same order from the start.
  Oracle() {
    int error = 0;
    encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
    // At this rate a 20 ms frame averages 128,000 * 0.02 / 8 = 320 bytes. The rate has to be set
    // before the first frame, as it shapes the packets.
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128'000));
    decoder = opus_decoder_create(48'000, 1, &error);
  }
  ~Oracle() {
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
  }
  Bytes encode(const std::vector<float>& pcm) {
    Bytes out(7'662);
    const int n = opus_encode_float(encoder, pcm.data(), 960, out.data(), 7'662);
    // libopus returns the byte count, or a negative error code that becomes an empty packet here.
    out.resize(n > 0 ? n : 0);
    return out;
  }
  std::vector<float> decode(const Bytes& packet) {
    // 5,760 samples are 120 ms at 48 kHz, the longest duration of an Opus packet, so any valid
    // packet fits. The vector is then cut to the samples really decoded.
    std::vector<float> out(5'760);
    const int n = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                    out.data(), 5'760, 0);
    out.resize(n > 0 ? n : 0);
    return out;
  }
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
};

std::vector<float> tone(int frame) {
  std::vector<float> pcm(960);
  for (int i = 0; i < 960; ++i) {
    // Time runs on across frames: frame 1 starts at sample 960, t = 0.02 s, so consecutive frames
    // form one unbroken signal. The two amplitudes add up to at most 0.7, inside the accepted
    // range.
    const double t = (frame * 960 + i) / 48'000.0;
    pcm[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t) +
                                0.2 * std::sin(2 * M_PI * 1'250 * t));
  }
  return pcm;
}

// Needs two libopus instances. `source` makes the packets to be decoded; using the encoder of
// `oracle` for them would advance its state by frames that the service never encodes, and the
// expected packets would no longer match.
TEST_F(ConfinedMediaWorker, CodecServiceMatchesLibopus) {
  Oracle oracle;
  std::vector<std::pair<std::uint64_t, media::CodecRequest>> list;
  std::vector<Bytes> expected_packets;
  std::vector<std::vector<float>> expected_pcm;
  // libopus's own packets, for the service to decode, and the frames the service encodes.
  Oracle source;
  for (int f = 0; f < 25; ++f) {
    list.emplace_back(f, encode(tone(f)));
    expected_packets.push_back(oracle.encode(tone(f)));
    const Bytes packet = source.encode(tone(f + 100));
    list.emplace_back(1'000 + f, decode(packet));
    expected_pcm.push_back(oracle.decode(packet));
  }
  const Outcome o = run_verifier(codec_service(), requests(list));
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 50u);
  for (int f = 0; f < 25; ++f) {
    // The list alternates encode and decode requests, so frame 3 has its replies at positions 6
    // and 7, with ids 3 and 1,003.
    const auto& encoded = got[2 * f];
    EXPECT_EQ(encoded.request_id, static_cast<std::uint64_t>(f));
    const auto* packet = std::get_if<media::codec_reply::Encoded>(&encoded.message);
    ASSERT_TRUE(packet) << f;
    EXPECT_EQ(packet->packet, expected_packets[f]) << "encoded frame " << f;
    const auto& decoded = got[2 * f + 1];
    EXPECT_EQ(decoded.request_id, static_cast<std::uint64_t>(1'000 + f));
    const auto* pcm = std::get_if<media::codec_reply::Decoded>(&decoded.message);
    ASSERT_TRUE(pcm) << f;
    ASSERT_EQ(pcm->pcm.size(), 960u);
    EXPECT_EQ(pcm->pcm, expected_pcm[f]) << "decoded frame " << f;
  }
}

TEST_F(ConfinedMediaWorker, CodecServiceEndsOnABadFrameAndOnTheEndOfInput) {
  const Outcome empty = run_verifier(codec_service(), {});
  EXPECT_TRUE(empty.exited);
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.out.empty());
  EXPECT_TRUE(empty.err.empty());

  // A good request, then version 3, then one that is never read.
  Bytes input = request(5, encode(std::vector<float>(960, 0.0f)));
  // The first four bytes announce a body of 4 bytes, and the body opens with the 3 that the error
  // names.
  const Bytes bad = {0, 0, 0, 4, 3, 0, 0, 0};
  input.insert(input.end(), bad.begin(), bad.end());
  const Bytes later = request(6, encode(std::vector<float>(960, 0.0f)));
  input.insert(input.end(), later.begin(), later.end());
  const Outcome o = run_verifier(codec_service(), input);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(text(o.err), "Error: Version(3)\n");
  // The reply to request 5 must have been written although the run fails afterwards; request 6
  // gets none.
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request_id, 5u);
}

// The benchmark stages in the media sandbox: "--live" of the kind's command gives way to the
// stage's words, and the status record is left out so that the worker's standard error reaches
// the test.
std::vector<std::string> confined_bench(const std::string& stage) {
  std::vector<std::string> argv = confined(sandbox::spec::Media{}, sandbox::system_host());
  const auto status = std::find(argv.begin(), argv.end(), "--json-status-fd");
  // Removes the option together with its value, hence two words and the check that a second one
  // exists. This comes before the search for "--live" because erasing invalidates iterators behind
  // it.
  if (status != argv.end() && std::next(status) != argv.end()) argv.erase(status, status + 2);
  const auto live = std::find(argv.begin(), argv.end(), "--live");
  if (live == argv.end()) {
    ADD_FAILURE() << "the media kind's command has no --live";
    return argv;
  }
  *live = "--bench";
  // The word is replaced before the insertion, which may reallocate the vector and leave `live`
  // dangling.
  argv.insert(std::next(live), stage);
  return argv;
}

TEST_F(ConfinedMediaWorker, BenchStagesRunConfinedAndRepeatByteForByte) {
  const Outcome first = run_verifier(confined_bench("capture"), {});
  ASSERT_EQ(first.status, 0) << text(first.err);
  const std::string line = text(first.out);
  EXPECT_TRUE(line.starts_with("{\"stage\":\"capture\",\"seconds\":60,\"echo_reduction_db\":"))
      << line;
  ASSERT_TRUE(line.ends_with("}\n")) << line;
  // Reads the number after the last colon, so the echo reduction has to stay the last field of the
  // line. std::stod stops at the closing brace: ":12.5}" gives 12.5.
  const double reduction = std::stod(line.substr(line.rfind(':') + 1));
  EXPECT_GT(reduction, 0.0) << line;
  std::cout << "capture bench line: " << line;

  // A second run must print the same line, so nothing that varies between runs, such as a measured
  // time, may enter it.
  const Outcome second = run_verifier(confined_bench("capture"), {});
  EXPECT_EQ(second.status, 0) << text(second.err);
  EXPECT_EQ(text(second.out), line);

  const Outcome encode = run_verifier(confined_bench("encode"), {});
  EXPECT_EQ(encode.status, 0) << text(encode.err);
  EXPECT_TRUE(text(encode.out).starts_with("{\"stage\":\"encode\",\"seconds\":60,"))
      << text(encode.out);
  EXPECT_TRUE(text(encode.out).ends_with("}\n"));

  const Outcome input = run_verifier(confined_bench("input"), {});
  EXPECT_EQ(input.status, 0) << text(input.err);
  EXPECT_TRUE(input.out.empty());
  EXPECT_TRUE(input.err.empty()) << text(input.err);
}

// The live session's start-up line, through the media kind's launcher. bwrap writes the kind's
// status record on descriptor 2 and closes it in the worker, whose standard error is then the
// null device; the run below leaves the status record out so that the worker's own standard
// error reaches the test.
std::vector<std::string> live_with_timing(const std::optional<std::string>& value,
                                          bool& forwarded) {
  sandbox::OverlayHost host(sandbox::system_host());
  if (value) {
    host.set_env("MARVEK_AUDIO_TIMING", *value);
  } else {
    // Removes the variable explicitly, so that one set in the environment of the test run does not
    // reach the unset case.
    host.unset_env("MARVEK_AUDIO_TIMING");
  }
  std::vector<std::string> argv = confined(sandbox::spec::Media{}, host);
  const auto setenv =
      std::search(argv.begin(), argv.end(), kTimingSetenv.begin(), kTimingSetenv.end());
  // Has to be worked out before the erase below, which may invalidate both iterators compared
  // here.
  forwarded = setenv != argv.end();
  const auto status = std::find(argv.begin(), argv.end(), "--json-status-fd");
  if (status != argv.end() && std::next(status) != argv.end()) argv.erase(status, status + 2);
  return argv;
}

TEST_F(ConfinedMediaWorker, TimingTraceIsOnOnlyForOne) {
  // The session reads this command from its standard input and ends with status 0.
  const Bytes stop =
      ipc::framing::encode_frame(0, media::MediaCommand{media::command::Stop{}}, 64).value();
  struct Case {
    std::optional<std::string> value;
    bool traced;
  };
  // Only the exact text "1" turns the trace on: "01" is the same number and "yes" a common way to
  // say on, yet both count as off.
  for (const Case& c :
       {Case{"1", true}, Case{"yes", false}, Case{"01", false}, Case{std::nullopt, false}}) {
    const std::string shown = c.value.value_or("(unset)");
    bool forwarded = false;
    const Outcome o = run_verifier(live_with_timing(c.value, forwarded), stop);
    EXPECT_EQ(forwarded, c.traced) << shown;
    const std::string err = text(o.err);
    EXPECT_EQ(o.status, 0) << err;
    EXPECT_TRUE(o.out.empty());
    const bool traced =
        err.find("audio-timing stage=worker_start elapsed_us=") != std::string::npos;
    // Checked apart from `forwarded`: one shows that the launcher passes the variable on, the
    // other that the worker acts on it.
    EXPECT_EQ(traced, c.traced) << shown << ": " << err;
  }
}

}  // namespace
}  // namespace marvek
