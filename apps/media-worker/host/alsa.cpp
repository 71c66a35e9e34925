/*
 * Lists the PCMs that alsa-lib's hints name and runs capture and playback streams on them.
 * connect_alsa() copies the hints into an AlsaConnection, which hands out devices and builds
 * streams. A device only probes its PCM for a default configuration; build() opens the PCM again,
 * configures it and moves it into an AlsaStream. play() then starts a thread that moves one period
 * per pass between the PCM and the caller's callbacks, until the stream is destroyed or an error
 * cannot be recovered.
 */
#include "media-worker/host/alsa.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media-worker/host/instants.hpp"

namespace marvek::media_worker::host {

namespace {

// One PCM as the hints describe it. A PCM that works both ways has both flags set and is listed
// for either direction.
struct Hint {
  std::string name;
  std::optional<std::string> description;
  bool input = true;
  bool output = true;
};

struct PcmDeleter {
  void operator()(snd_pcm_t* pcm) const noexcept { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmDeleter>;

struct HwParamsDeleter {
  void operator()(snd_pcm_hw_params_t* params) const noexcept { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter>;

snd_pcm_stream_t alsa_direction(Direction direction) {
  return direction == Direction::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

std::string alsa_error(const std::string& what, int code) {
  return what + ": " + snd_strerror(code);
}

// `mode` decides whether the PCM blocks: 0 makes opening, reading and writing wait, while
// SND_PCM_NONBLOCK makes a busy device fail at once.
Result<Pcm, DeviceLayerError> open_pcm(const std::string& name, Direction direction, int mode) {
  snd_pcm_t* raw = nullptr;
  const int opened = snd_pcm_open(&raw, name.c_str(), alsa_direction(direction), mode);
  if (opened < 0) {
    return tl::unexpected(DeviceLayerError::backend(alsa_error("cannot open " + name, opened)));
  }
  return Pcm(raw);
}

// Returns the full range of what the PCM supports. Callers query it or narrow it with the set
// functions; nothing reaches the device until snd_pcm_hw_params() is called.
Result<HwParams, DeviceLayerError> any_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (snd_pcm_hw_params_malloc(&raw) < 0) {
    return tl::unexpected(DeviceLayerError::backend("cannot allocate the ALSA parameters"));
  }
  // Owned before the next call, so a failure there still frees the allocation.
  HwParams params(raw);
  if (const int got = snd_pcm_hw_params_any(pcm, params.get()); got < 0) {
    return tl::unexpected(DeviceLayerError::backend(alsa_error("cannot read the PCM", got)));
  }
  return params;
}

// Must agree with sample_bytes(): ALSA moves samples of this format through a buffer sized by that
// function.
snd_pcm_format_t alsa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16;
    case SampleFormat::I32:
      return SND_PCM_FORMAT_S32;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16;
    case SampleFormat::U8:
      return SND_PCM_FORMAT_U8;
    case SampleFormat::I24:
      return SND_PCM_FORMAT_S24;
    case SampleFormat::F64:
      return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::F32:
      break;
  }
  return SND_PCM_FORMAT_FLOAT;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::U8:
      return 1;
    // ALSA's S24 keeps its 24 bits in a 32-bit word, so it takes four bytes and not three.
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::F64:
      return 8;
  }
  return 4;
}

// Owns one configured PCM and the thread that drives it. The data and error callbacks run on that
// thread, so they must not destroy the stream: the destructor joins the thread, and a thread
// cannot join itself.
class AlsaStream final : public Stream {
 public:
  AlsaStream(Pcm pcm, Direction direction, StreamConfig config, snd_pcm_uframes_t period,
             InputData input, OutputData output, ErrorCallback error)
      : pcm_(std::move(pcm)),
        direction_(direction),
        config_(config),
        period_(period),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)),
        buffer_(period * config.channels * sample_bytes(config.format)) {}
  AlsaStream(const AlsaStream&) = delete;
  AlsaStream& operator=(const AlsaStream&) = delete;

  // The join waits for the pass in progress, including a blocking read or write and its callback.
  // The PCM is closed after that, when the members are destroyed, so run() does not see a closed
  // handle.
  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  Result<void, DeviceLayerError> play() override {
    // A second call changes nothing. The thread stays joinable even after run() has returned, so a
    // stream starts at most one thread.
    if (thread_.joinable()) return {};
    if (const int prepared = snd_pcm_prepare(pcm_.get()); prepared < 0) {
      return tl::unexpected(
          DeviceLayerError::backend(alsa_error("cannot start the stream", prepared)));
    }
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // The stream's delay in ns, 0 while unknown.
  std::int64_t delay_ns() {
    snd_pcm_sframes_t frames = 0;
    // ALSA may report a negative delay after an xrun; it is treated as unknown.
    if (snd_pcm_delay(pcm_.get(), &frames) < 0 || frames < 0) return 0;
    // Multiplied before dividing, in 64 bits, to keep the precision: 480 frames at 48,000 Hz give
    // 10,000,000 ns.
    return static_cast<std::int64_t>(frames) * 1'000'000'000LL / config_.rate;
  }

  void run() {
    const auto period_ns = std::chrono::nanoseconds(static_cast<std::int64_t>(period_) *
                                                    1'000'000'000LL / config_.rate);
    auto due = marvek::clock::steady_now();
    while (!stop_.load(std::memory_order_relaxed)) {
      const auto now = steady_ns();
      snd_pcm_sframes_t moved = 0;
      if (direction_ == Direction::Input) {
        moved = snd_pcm_readi(pcm_.get(), buffer_.data(), period_);
        // A read may return less than a period. The callback is given the samples that arrived,
        // counted over all channels: 480 stereo frames are 960 samples.
        if (moved > 0) {
          input_(buffer_.data(), static_cast<std::size_t>(moved) * config_.channels,
                 reference::CallbackInstants{instant_at(now), instant_at(now - delay_ns())});
        }
      } else {
        // The queued frames play first, so this period is heard one delay later: with 960 frames
        // queued at 48 kHz, 20 ms from now. The delay has to be read before the write adds to the
        // queue.
        output_(buffer_.data(), period_ * config_.channels,
                OutputInstants{instant_at(now), instant_at(now + delay_ns())});
        moved = snd_pcm_writei(pcm_.get(), buffer_.data(), period_);
      }
      if (moved < 0) {
        const auto code = static_cast<int>(moved);
        // Only an xrun is reported when recovery succeeds. Other recoverable codes, such as an
        // interrupted call or a suspend, pass without a call to error_.
        if (code == -EPIPE) {
          error_(StreamError{StreamErrorKind::Xrun, "buffer xrun"});
        }
        // The 1 keeps alsa-lib from printing. If recovery fails, the original code is reported and
        // the thread ends.
        if (snd_pcm_recover(pcm_.get(), code, 1) < 0) {
          error_(StreamError{StreamErrorKind::Other, alsa_error("the stream failed", code)});
          return;
        }
        // No period was moved, so `due` must not advance. For playback the next pass asks the
        // callback for fresh samples.
        continue;
      }
      // A PCM without a clock of its own (the null PCM) would run as fast as it is fed;
      // keep to the period's pace.
      due += period_ns;
      const auto at = marvek::clock::steady_now();
      // Sleeps once `due` is more than two periods ahead. With 10 ms periods and the clock still
      // near 0, the third pass has `due` at 30 ms and sleeps until 20 ms. The slack leaves a real
      // device to set the pace by blocking.
      if (due > at + 2 * period_ns) {
        std::this_thread::sleep_until(due - period_ns);
      } else if (due < at - 4 * period_ns) {
        // After a stall of more than four periods the schedule restarts from now; otherwise the
        // loop would run unpaced until it had caught up.
        due = at;
      }
    }
  }

  Pcm pcm_;
  Direction direction_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  InputData input_;
  OutputData output_;
  ErrorCallback error_;
  // Holds one period: 480 frames of two f32 channels take 480 * 2 * 4 = 3,840 bytes. It is not
  // resized, so no pass may move more than period_ frames.
  std::vector<std::uint8_t> buffer_;
  // Set by the destructor and read by run(). It guards no other data, so the relaxed load is
  // enough; the join does the synchronizing.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlsaDevice final : public Device {
 public:
  explicit AlsaDevice(Hint hint) : hint_(std::move(hint)) {}
  AudioBackend backend() const override { return AudioBackend::Alsa; }
  std::optional<std::string> name() const override { return hint_.name; }
  std::optional<std::string> description() const override { return hint_.description; }

  // What the PCM offers: f32 when it can, else the first of i16, i32, u16 (then of u8, i24,
  // f64, which the streams refuse); two channels when it can, else the nearest; 48 kHz when it
  // can, else the nearest; its range of period sizes.
  Result<StreamConfig, DeviceLayerError> default_config(Direction direction) const override {
    // Non-blocking, so a PCM in use elsewhere gives an error instead of a wait. The handle is
    // closed again on return.
    auto pcm = open_pcm(hint_.name, direction, SND_PCM_NONBLOCK);
    if (!pcm) return tl::unexpected(pcm.error());
    auto params = any_params(pcm->get());
    if (!params) return tl::unexpected(params.error());
    StreamConfig config;
    bool found = false;
    for (const auto format :
         {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U16,
          SampleFormat::U8, SampleFormat::I24, SampleFormat::F64}) {
      // Testing does not narrow the parameters, so the ranges read below cover what the PCM offers
      // in general, not just with the chosen format.
      if (snd_pcm_hw_params_test_format(pcm->get(), params->get(), alsa_format(format)) == 0) {
        config.format = format;
        found = true;
        break;
      }
    }
    if (!found) return tl::unexpected(DeviceLayerError::backend("the PCM has no known format"));
    unsigned channels_min = 0;
    unsigned channels_max = 0;
    snd_pcm_hw_params_get_channels_min(params->get(), &channels_min);
    snd_pcm_hw_params_get_channels_max(params->get(), &channels_max);
    // A mono PCM (1 to 1) gives 1 and one with 6 to 8 channels gives 6.
    config.channels = static_cast<std::uint16_t>(std::clamp(2U, channels_min, channels_max));
    unsigned rate_min = 0;
    unsigned rate_max = 0;
    snd_pcm_hw_params_get_rate_min(params->get(), &rate_min, nullptr);
    snd_pcm_hw_params_get_rate_max(params->get(), &rate_max, nullptr);
    // A PCM limited to 8,000 to 44,100 Hz gives 44,100.
    config.rate = std::clamp(48'000U, rate_min, rate_max);
    snd_pcm_uframes_t period_min = 0;
    snd_pcm_uframes_t period_max = 0;
    if (snd_pcm_hw_params_get_period_size_min(params->get(), &period_min, nullptr) == 0 &&
        snd_pcm_hw_params_get_period_size_max(params->get(), &period_max, nullptr) == 0) {
      // snd_pcm_uframes_t is an unsigned long, 64 bits wide on 64-bit Linux, so larger limits are
      // capped before the cast.
      const auto limit = static_cast<snd_pcm_uframes_t>(UINT32_MAX);
      config.buffer_range = BufferRange{static_cast<std::uint32_t>(std::min(period_min, limit)),
                                        static_cast<std::uint32_t>(std::min(period_max, limit))};
    }
    return config;
  }

 private:
  Hint hint_;
};

// The period asked for, or 480 frames (10 ms at 48 kHz) as the device's default.
constexpr snd_pcm_uframes_t kDefaultPeriod = 480;

class AlsaConnection final : public AudioConnection {
 public:
  // The list is fixed from here on; a PCM that appears later needs a new connection.
  explicit AlsaConnection(std::vector<Hint> hints) : hints_(std::move(hints)) {}
  AudioBackend backend() const override { return AudioBackend::Alsa; }

  std::vector<std::unique_ptr<Device>> devices(Direction direction) override {
    std::vector<std::unique_ptr<Device>> out;
    for (const auto& hint : hints_) {
      if (direction == Direction::Input ? hint.input : hint.output) {
        // The device gets its own copy of the hint, so it may outlive the connection.
        out.push_back(std::make_unique<AlsaDevice>(hint));
      }
    }
    return out;
  }

  // The PCM named "default", when the configuration has one for the direction.
  std::unique_ptr<Device> default_device(Direction direction) override {
    for (const auto& hint : hints_) {
      if (hint.name == "default" && (direction == Direction::Input ? hint.input : hint.output)) {
        return std::make_unique<AlsaDevice>(hint);
      }
    }
    return nullptr;
  }

  // ALSA shows no stream names.
  void name_next_stream(std::string /*name*/, std::uint8_t /*kind_code*/) override {}

  Result<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      InputData data, ErrorCallback error) override {
    // The unused callback is null. run() calls only the one that fits the direction, so the two
    // arguments must match.
    return build(device, Direction::Input, config, buffer_frames, std::move(data), nullptr,
                 std::move(error));
  }

  Result<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      OutputData data, ErrorCallback error) override {
    return build(device, Direction::Output, config, buffer_frames, nullptr, std::move(data),
                 std::move(error));
  }

 private:
  static Result<std::unique_ptr<Stream>, DeviceLayerError> build(
      const Device& device, Direction direction, const StreamConfig& config,
      std::optional<std::uint32_t> buffer_frames, InputData input, OutputData output,
      ErrorCallback error) {
    const auto name = device.name();
    if (!name) return tl::unexpected(DeviceLayerError::backend("the device has no name"));
    // Opened blocking, because run() relies on reads and writes that wait for the device.
    auto pcm = open_pcm(*name, direction, 0);
    if (!pcm) return tl::unexpected(pcm.error());
    auto params = any_params(pcm->get());
    if (!params) return tl::unexpected(params.error());
    snd_pcm_t* handle = pcm->get();
    snd_pcm_hw_params_t* hw = params->get();
    unsigned rate = config.rate;
    snd_pcm_uframes_t period = buffer_frames.value_or(kDefaultPeriod);
    int dir = 0;
    // Each call narrows `hw` further, and after the first failure the rest are skipped so that
    // `set` keeps that error code.
    int set = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (set >= 0) set = snd_pcm_hw_params_set_format(handle, hw, alsa_format(config.format));
    if (set >= 0) set = snd_pcm_hw_params_set_channels(handle, hw, config.channels);
    // The rate has to match exactly. run() and delay_ns() turn frames into time with config.rate,
    // so a nearby rate would put their instants off.
    if (set >= 0) set = snd_pcm_hw_params_set_rate(handle, hw, rate, 0);
    // ALSA may settle on another size and writes it back to `period`. That value, not the
    // requested one, goes to the stream and sizes its buffer.
    if (set >= 0) set = snd_pcm_hw_params_set_period_size_near(handle, hw, &period, &dir);
    // Computed after the period is settled: 480 frames give a buffer of 1,920, or 40 ms at 48 kHz.
    snd_pcm_uframes_t buffer = period * 4;
    if (set >= 0) set = snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer);
    // Applies the collected choices to the PCM; until here they exist in `hw` alone.
    if (set >= 0) set = snd_pcm_hw_params(handle, hw);
    if (set < 0) {
      return tl::unexpected(
          DeviceLayerError::backend(alsa_error("cannot configure " + *name, set)));
    }
    // The stream takes over the PCM handle, while the parameters are freed on return. On the error
    // paths above the PCM is closed by its owner.
    return std::unique_ptr<Stream>(
        std::make_unique<AlsaStream>(std::move(*pcm), direction, config, period, std::move(input),
                                     std::move(output), std::move(error)));
  }

  std::vector<Hint> hints_;
};

// alsa-lib writes its own diagnostics to standard error; its errors come back here as values.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
           const char* /*fmt*/, ...) {}

// alsa-lib allocates the returned string and leaves it to the caller, so it is copied and freed
// here. Null means the hint has no such entry.
std::optional<std::string> hint_text(void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  std::free(value);
  return out;
}

}  // namespace

Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_alsa() {
  static std::once_flag once;
  // The handler applies to the whole process, so it is installed once, ahead of the first ALSA
  // call below.
  std::call_once(once, [] { snd_lib_error_set_handler(&quiet); });
  void** hints = nullptr;
  // Card -1 asks for the PCMs of all cards, along with those that belong to none. The array ends
  // with a null pointer.
  if (const int got = snd_device_name_hint(-1, "pcm", &hints); got < 0) {
    return tl::unexpected(DeviceLayerError::unavailable(alsa_error("no ALSA devices", got)));
  }
  std::vector<Hint> found;
  for (void** at = hints; *at != nullptr; ++at) {
    auto name = hint_text(*at, "NAME");
    if (!name) continue;
    Hint hint{std::move(*name), hint_text(*at, "DESC"), true, true};
    // IOID names the one direction of a one-way PCM; none means both.
    if (const auto io = hint_text(*at, "IOID")) {
      // Comparing both ways clears the flag of the other direction: "Input" leaves input true and
      // output false.
      hint.input = *io == "Input";
      hint.output = *io == "Output";
    }
    found.push_back(std::move(hint));
  }
  // Frees the array and its entries; `found` holds copies and does not depend on them.
  snd_device_name_free_hint(hints);
  // An empty list counts as ALSA being unavailable, so a connection starts out with at least one
  // PCM.
  if (found.empty()) {
    return tl::unexpected(DeviceLayerError::unavailable("ALSA names no devices"));
  }
  return std::unique_ptr<AudioConnection>(std::make_unique<AlsaConnection>(std::move(found)));
}

}  // namespace marvek::media_worker::host
