/*
 * Drives reopen_capture and close_capture with table-backed devices and checks what each reports
 * to the loop. Most cases build a job with Reopen, adjust its chosen microphone or the layer's
 * tables, run it on a thread and inspect the returned outcome. Two connections matter throughout:
 * the job's own, which comes back in the outcome, and the fresh one the layer hands out, whose use
 * shows in the connects count.
 */
#include "media-worker/restart/restart.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media-worker/testing/fake_layer.hpp"

namespace marvek::media_worker::restart {
namespace {

using host::AudioBackend;
using testing::NamedDevice;
using testing::TableConnection;
using testing::TableDevice;

// Holds both ends of the loop channel and the layer, so a test can change the tables before a run
// and read the connection count after it.
struct Reopen {
  std::shared_ptr<testing::TableLayer> layer = std::make_shared<testing::TableLayer>();
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);

  AudioRestartJob job(AudioBackend backend, std::optional<NamedDevice> input) {
    auto connection = std::make_unique<TableConnection>(backend);
    connection->table = {{"mic", "Mic", true, false}, {"speaker", "Speaker", false, true}};
    return AudioRestartJob{
        .sender = loop.first,
        .connection = std::move(connection),
        .input = input ? std::make_unique<TableDevice>(*input, backend) : nullptr,
        .output = nullptr,
        .configured_output = std::nullopt,
        .configured_input = std::nullopt,
        .input_devices = {},
        .own_echo_cancellation = false,
        .names = {"Microphone test", "Audio test"},
        .capture_start = reference::InputFeed::Clock::now(),
        .timing = std::make_shared<timing::AudioTiming>(false, -1),
        .generation = 9,
        .outcome = loop.first,
        .layer = layer,
        .err_fd = -1};
  }

  // Runs the job on a thread of its own, as the loop does, and takes its one message.
  RestartOutcomeBox run(AudioRestartJob job) {
    // Detaching is enough because the job owns or shares all it uses, and receive() waits for the
    // message that ends its work.
    std::thread(reopen_capture, std::move(job)).detach();
    auto message = loop.second.receive();
    EXPECT_TRUE(message.has_value());
    auto* done = message ? std::get_if<live::loop_message::RestartDone>(&*message) : nullptr;
    EXPECT_NE(done, nullptr);
    // Null stands for a missing or different message, so callers assert on the pointer before
    // reading through it.
    return done ? std::move(done->outcome) : nullptr;
  }
};

TEST(ReopenCapture, UsesTheJobsConnectionOffPulseAudio) {
  for (const auto backend : {AudioBackend::PipeWire, AudioBackend::Alsa}) {
    Reopen r;
    const auto outcome = r.run(r.job(backend, NamedDevice{"mic", "Mic", true, false}));
    ASSERT_NE(outcome, nullptr);
    ASSERT_TRUE(outcome->microphone) << outcome->microphone.error();
    EXPECT_EQ(outcome->microphone->generation, 9U);
    // With no chosen microphone there is nothing to look up, so these backends skip the fresh
    // listing.
    EXPECT_EQ(r.layer->connects, 0);
    // The job comes back whole, its connection with the stream opened on it.
    const auto& connection = static_cast<const TableConnection&>(*outcome->job.connection);
    EXPECT_EQ(connection.opened_inputs, std::vector<std::string>{"mic"});
    EXPECT_EQ(connection.named.size(), backend == AudioBackend::Alsa ? 0U : 1U);
    EXPECT_NE(outcome->job.input, nullptr);
  }
}

TEST(ReopenCapture, PulseAudioLooksTheMicrophoneUpAfresh) {
  Reopen r;
  TableConnection fresh(AudioBackend::PulseAudio);
  fresh.table = {{"other", "Other", true, false}, {"mic", "Mic", true, false}};
  r.layer->tables.push_back(fresh);
  const auto found = r.run(r.job(AudioBackend::PulseAudio, NamedDevice{"mic", "Mic", true}));
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(found->microphone) << found->microphone.error();
  EXPECT_EQ(r.layer->connects, 1);
  // Opened on the fresh connection, not the job's.
  EXPECT_TRUE(static_cast<const TableConnection&>(*found->job.connection).opened_inputs.empty());

  // The layer still connects, but its table has no "usb", so the lookup fails rather than the
  // connection.
  const auto gone = r.run(r.job(AudioBackend::PulseAudio, NamedDevice{"usb", "USB", true}));
  ASSERT_NE(gone, nullptr);
  ASSERT_FALSE(gone->microphone);
  EXPECT_EQ(gone->microphone.error(), "the microphone is gone");

  // With no table left the connection itself fails, and its error reaches the outcome unchanged.
  r.layer->tables.clear();
  const auto unreachable = r.run(r.job(AudioBackend::PulseAudio, NamedDevice{"mic", "Mic", true}));
  ASSERT_NE(unreachable, nullptr);
  ASSERT_FALSE(unreachable->microphone);
  EXPECT_EQ(unreachable->microphone.error(), "no audio server: not in this test");
}

TEST(ReopenCapture, TheChosenMicrophoneBackIsReportedNotOpened) {
  // The session runs on a stand-in for "usb"; each backend's fresh listing decides.
  struct Case {
    AudioBackend backend;
    bool listed;
    const char* chosen;
  };
  for (const auto& c : std::vector<Case>{{AudioBackend::PulseAudio, true, "pulseaudio:usb"},
                                         {AudioBackend::PulseAudio, false, "pulseaudio:usb"},
                                         {AudioBackend::PipeWire, true, "pipewire:usb"},
                                         {AudioBackend::PipeWire, false, "pipewire:usb"},
                                         {AudioBackend::PipeWire, true, "pipewire:mic"}}) {
    SCOPED_TRACE(std::string(c.chosen) + (c.listed ? " listed" : " not listed"));
    Reopen r;
    TableConnection fresh(c.backend);
    fresh.table = {{"mic", "Mic", true, false}};
    if (c.listed) fresh.table.push_back({"usb", "USB", true, false});
    r.layer->tables.push_back(fresh);
    auto job = r.job(c.backend, NamedDevice{"mic", "Mic", true, false});
    job.configured_input = c.chosen;
    const auto outcome = r.run(std::move(job));
    ASSERT_NE(outcome, nullptr);
    // Being listed is not enough: for "pipewire:mic" the chosen id equals the current one, so back
    // is false and the microphone is opened.
    const bool back = c.listed && std::string_view(c.chosen).ends_with(":usb");
    EXPECT_EQ(outcome->chosen_back, back);
    // A returned chosen microphone leaves an error in place of a stream; in the other cases the
    // current microphone is still listed and gets opened.
    EXPECT_EQ(outcome->microphone.has_value(), !back);
    // The session on the chosen microphone itself looks it up only to see that it is there.
    if (std::string_view(c.chosen).ends_with(":mic")) {
      // The one connection is the listing; the stream itself opens on the job's connection.
      EXPECT_EQ(r.layer->connects, 1);
      EXPECT_EQ(static_cast<const TableConnection&>(*outcome->job.connection).opened_inputs,
                std::vector<std::string>{"mic"});
    }
    if (back) {
      EXPECT_TRUE(
          static_cast<const TableConnection&>(*outcome->job.connection).opened_inputs.empty());
    }
  }
}

// The chosen microphone unplugged since the session began: nothing is opened, which on PipeWire
// would wait unheard, and the session's connection watches for the microphone to come back.
TEST(ReopenCapture, TheChosenMicrophoneUnpluggedIsWaitedForNotOpened) {
  Reopen r;
  TableConnection fresh(AudioBackend::PipeWire);
  // Leaving "mic" out of the fresh table makes it count as unplugged, although the job's own older
  // table still lists it.
  fresh.table = {{"other", "Other", true, false}};
  r.layer->tables.push_back(fresh);
  auto job = r.job(AudioBackend::PipeWire, NamedDevice{"mic", "Mic", true, false});
  job.configured_input = "pipewire:mic";
  const auto outcome = r.run(std::move(job));
  ASSERT_NE(outcome, nullptr);
  ASSERT_FALSE(outcome->microphone);
  EXPECT_EQ(outcome->microphone.error(), "the chosen microphone is unplugged");
  EXPECT_FALSE(outcome->chosen_back);
  const auto& connection = static_cast<const TableConnection&>(*outcome->job.connection);
  EXPECT_TRUE(connection.opened_inputs.empty());
  // The watch sits on the job's connection, since the fresh one is dropped before the outcome is
  // sent.
  ASSERT_TRUE(connection.watch);
  // The run already took the RestartDone message, so anything queued from here on comes from the
  // watch.
  EXPECT_EQ(r.loop.second.size(), 0U);
  // Neither a different input nor an output with the right name may wake the loop; direction and
  // name must both match.
  connection.watch(host::Direction::Input, "other");
  connection.watch(host::Direction::Output, "mic");
  EXPECT_EQ(r.loop.second.size(), 0U);
  connection.watch(host::Direction::Input, "mic");
  EXPECT_EQ(r.loop.second.size(), 1U);
}

// Both backend branches require an input, so even PulseAudio makes no fresh connection, and the
// null device goes straight to open_microphone, which answers with the error.
TEST(ReopenCapture, NoInputDeviceOpensNothing) {
  for (const auto backend : {AudioBackend::PulseAudio, AudioBackend::PipeWire}) {
    Reopen r;
    const auto outcome = r.run(r.job(backend, std::nullopt));
    ASSERT_NE(outcome, nullptr);
    ASSERT_FALSE(outcome->microphone);
    EXPECT_EQ(outcome->microphone.error(), "no microphone");
    EXPECT_EQ(r.layer->connects, 0);
  }
}

// The echo reference is opened only after the microphone has succeeded and is recorded in its
// stream, so a failure there leaves the reference empty without turning the microphone into an
// error.
TEST(ReopenCapture, EchoReferenceFailureStillGivesTheStream) {
  Reopen r;
  auto job = r.job(AudioBackend::Alsa, NamedDevice{"mic", "Mic", true, false});
  job.own_echo_cancellation = true;
  job.output = std::make_unique<TableDevice>(NamedDevice{"speaker", "Speaker", false, true},
                                             AudioBackend::Alsa);
  const auto outcome = r.run(std::move(job));
  ASSERT_NE(outcome, nullptr);
  ASSERT_TRUE(outcome->microphone);
  EXPECT_TRUE(outcome->microphone->own_playback_reference);
  EXPECT_FALSE(outcome->microphone->reference.has_value());
}

// Calls reopen_capture directly, because run() would wait on the receiver that is dropped here.
// The failed send is ignored, and the outcome goes away with the job inside it.
TEST(ReopenCapture, GoneLoopDropsTheOutcome) {
  Reopen r;
  auto job = r.job(AudioBackend::PipeWire, NamedDevice{"mic", "Mic", true, false});
  { auto closed = std::move(r.loop.second); }
  reopen_capture(std::move(job));  // returns without anyone to tell
}

TEST(CloseCapture, ReportsItsTagOrEndsQuietly) {
  auto loop = channel::bounded<live::LoopMessage>(8);
  // Runs on the test's own thread: the channel has room for the message, so it is already queued
  // when receive() is called.
  close_capture(AudioCloseJob{.stream = {}, .sender = loop.first, .tag = 41});
  auto message = loop.second.receive();
  ASSERT_TRUE(message.has_value());
  const auto* closed = std::get_if<live::loop_message::MicrophoneClosed>(&*message);
  ASSERT_NE(closed, nullptr);
  // The tag comes back as the token, which lets the loop tell which close has finished.
  EXPECT_EQ(closed->token, 41U);

  // The second half drops the receiver first, so the send fails and close_capture must still
  // return normally.
  auto sender = loop.first;
  { auto gone = std::move(loop.second); }
  close_capture(AudioCloseJob{.stream = {}, .sender = std::move(sender), .tag = 42});
}

}  // namespace
}  // namespace marvek::media_worker::restart
