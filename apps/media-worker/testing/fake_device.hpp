/*
 * Implements the host's device, stream and connection interfaces with plain public fields that a
 * test sets and reads. FakeConnection makes the other two: default_device passes on the chosen
 * configuration, and the build calls keep the callbacks they are given and return a stream that
 * does nothing. Set the configuration and refusals before the code under test asks for them, as a
 * device or stream already made keeps its own copy.
 */
#pragma once

// A device layer connection for the stream tests: one device of a chosen default configuration,
// and streams that never run on their own; the test calls the callbacks the stream was built
// with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::testing {

struct FakeDevice : host::Device {
  // c may hold an error, which gives a device that exists but fails to report its configuration.
  explicit FakeDevice(Result<host::StreamConfig, host::DeviceLayerError> c,
                      host::AudioBackend b = host::AudioBackend::PipeWire)
      : config(std::move(c)), which(b) {}
  host::AudioBackend backend() const override { return which; }
  std::optional<std::string> name() const override { return "fake"; }
  std::optional<std::string> description() const override { return std::nullopt; }
  Result<host::StreamConfig, host::DeviceLayerError> default_config(
      host::Direction /*direction*/) const override {
    return config;
  }
  Result<host::StreamConfig, host::DeviceLayerError> config;
  host::AudioBackend which;
};

struct FakeStream : host::Stream {
  explicit FakeStream(std::optional<std::string> refuse) : refuse_play(std::move(refuse)) {}
  Result<void, host::DeviceLayerError> play() override {
    if (refuse_play) return tl::unexpected(host::DeviceLayerError::backend(*refuse_play));
    return {};
  }
  std::optional<std::string> refuse_play;
};

struct FakeConnection : host::AudioConnection {
  explicit FakeConnection(host::AudioBackend b) : which(b) {}
  host::AudioBackend backend() const override { return which; }
  std::vector<std::unique_ptr<host::Device>> devices(host::Direction /*direction*/) override {
    // Lists nothing even when default_config is set; the device is reached only through
    // default_device.
    return {};
  }
  std::unique_ptr<host::Device> default_device(host::Direction /*direction*/) override {
    if (!default_config) return nullptr;
    return std::make_unique<FakeDevice>(*default_config, which);
  }
  void name_next_stream(std::string name, std::uint8_t /*kind_code*/) override {
    named = std::move(name);
  }
  Result<std::unique_ptr<host::Stream>, host::DeviceLayerError> build_input_stream(
      const host::Device& /*device*/, const host::StreamConfig& /*config*/,
      std::optional<std::uint32_t> frames, host::InputData on_data,
      host::ErrorCallback on_error) override {
    buffer_frames = frames;
    data = std::move(on_data);
    // Input and output builds share error and buffer_frames, so these belong to the stream built
    // last.
    error = std::move(on_error);
    return std::unique_ptr<host::Stream>(std::make_unique<FakeStream>(refuse_play));
  }
  Result<std::unique_ptr<host::Stream>, host::DeviceLayerError> build_output_stream(
      const host::Device& /*device*/, const host::StreamConfig& /*config*/,
      std::optional<std::uint32_t> frames, host::OutputData on_data,
      host::ErrorCallback on_error) override {
    // Checked before anything is stored, so a refused build leaves the earlier callbacks in place.
    // Input builds don't consult refuse_build.
    if (refuse_build) return tl::unexpected(host::DeviceLayerError::backend(*refuse_build));
    buffer_frames = frames;
    output = std::move(on_data);
    error = std::move(on_error);
    return std::unique_ptr<host::Stream>(std::make_unique<FakeStream>(refuse_play));
  }

  host::AudioBackend which;
  // The configuration of the default device; none gives no default device.
  std::optional<Result<host::StreamConfig, host::DeviceLayerError>> default_config;
  std::optional<std::string> refuse_build;
  std::optional<std::string> refuse_play;
  std::optional<std::string> named;
  // The outer optional is empty until a stream is built; the inner one is empty when that build
  // was given no frame count.
  std::optional<std::optional<std::uint32_t>> buffer_frames;
  host::InputData data;
  host::OutputData output;
  host::ErrorCallback error;
};

}  // namespace marvek::media_worker::testing
