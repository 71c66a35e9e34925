/*
 * Serves devices from in-memory tables and records what is opened, so a test can check which
 * devices were chosen. TableLayer::connect copies the matching TableConnection, which turns its
 * rows into TableDevice objects on request and looks up defaults by name. Its streams are
 * FakeStreams whose play succeeds; the data and error callbacks given for them are dropped.
 */
#pragma once

// A device layer of named devices for the start-up and restart rules: a table of inputs and
// outputs per backend, chosen defaults, and streams that never run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media-worker/host/device_layer.hpp"
#include "media-worker/testing/fake_device.hpp"

namespace marvek::media_worker::testing {

// One row can serve both directions; with neither flag set it is never listed.
struct NamedDevice {
  std::string name;
  std::optional<std::string> description;
  bool input = false;
  bool output = false;
};

struct TableDevice : host::Device {
  TableDevice(NamedDevice d, host::AudioBackend b) : device(std::move(d)), which(b) {}
  host::AudioBackend backend() const override { return which; }
  std::optional<std::string> name() const override { return device.name; }
  std::optional<std::string> description() const override { return device.description; }
  Result<host::StreamConfig, host::DeviceLayerError> default_config(
      host::Direction direction) const override {
    // A supported direction reports stereo 48 kHz float; the other fails, so an output-only device
    // has no input configuration.
    if (direction == host::Direction::Input ? device.input : device.output) {
      return host::StreamConfig{2, 48'000, host::SampleFormat::F32, std::nullopt};
    }
    return tl::unexpected(host::DeviceLayerError::backend("the device has no such direction"));
  }
  NamedDevice device;
  host::AudioBackend which;
};

struct TableConnection : host::AudioConnection {
  explicit TableConnection(host::AudioBackend b) : which(b) {}
  host::AudioBackend backend() const override { return which; }
  std::vector<std::unique_ptr<host::Device>> devices(host::Direction direction) override {
    std::vector<std::unique_ptr<host::Device>> out;
    for (const auto& d : table) {
      if (direction == host::Direction::Input ? d.input : d.output) {
        out.push_back(std::make_unique<TableDevice>(d, which));
      }
    }
    return out;
  }
  std::unique_ptr<host::Device> default_device(host::Direction direction) override {
    const auto& wanted = direction == host::Direction::Input ? default_input : default_output;
    if (!wanted) return nullptr;
    for (auto& d : devices(direction)) {
      // Only devices with the wanted direction are searched, so a default naming an absent or
      // wrong-way device gives null. With duplicate names the first row wins. The list is made
      // fresh for this call, so the match can be moved out of it.
      if (d->name() == *wanted) return std::move(d);
    }
    return nullptr;
  }
  void name_next_stream(std::string name, std::uint8_t /*kind_code*/) override {
    named.push_back(std::move(name));
  }
  Result<std::unique_ptr<host::Stream>, host::DeviceLayerError> build_input_stream(
      const host::Device& device, const host::StreamConfig& /*config*/,
      std::optional<std::uint32_t> /*frames*/, host::InputData /*data*/,
      host::ErrorCallback /*error*/) override {
    // Returns before recording, so opened_inputs holds successful builds only.
    if (refuse_input) return tl::unexpected(host::DeviceLayerError::backend(*refuse_input));
    opened_inputs.push_back(device.name().value_or(""));
    return std::unique_ptr<host::Stream>(std::make_unique<FakeStream>(std::nullopt));
  }
  Result<std::unique_ptr<host::Stream>, host::DeviceLayerError> build_output_stream(
      const host::Device& device, const host::StreamConfig& /*config*/,
      std::optional<std::uint32_t> /*frames*/, host::OutputData /*data*/,
      host::ErrorCallback /*error*/) override {
    // Output builds have no refusal and are recorded each time, in the order they were made.
    opened_outputs.push_back(device.name().value_or(""));
    return std::unique_ptr<host::Stream>(std::make_unique<FakeStream>(std::nullopt));
  }
  // Kept for the test to call as the server would.
  bool watch_added_devices(host::DeviceAdded added) override {
    // A later call replaces the earlier callback.
    watch = std::move(added);
    return true;
  }

  host::AudioBackend which;
  std::vector<NamedDevice> table;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::string> refuse_input;
  std::vector<std::string> named;
  std::vector<std::string> opened_inputs;
  std::vector<std::string> opened_outputs;
  host::DeviceAdded watch;
};

// Hands out connections made from a table per backend; a backend without one is unavailable.
struct TableLayer : host::DeviceLayer {
  Result<std::unique_ptr<host::AudioConnection>, host::DeviceLayerError> connect(
      host::AudioBackend backend) override {
    // Counts failed attempts too, as it runs before the lookup.
    ++connects;
    for (const auto& made : tables) {
      if (made.which == backend) {
        // Hands out a copy, so what the connection records, such as opened_inputs, never shows in
        // tables; read it from the returned connection. Each connect starts again from the table's
        // state, and the first entry for a backend wins.
        return std::unique_ptr<host::AudioConnection>(std::make_unique<TableConnection>(made));
      }
    }
    return tl::unexpected(host::DeviceLayerError::unavailable("not in this test"));
  }
  std::vector<TableConnection> tables;
  int connects = 0;
};

}  // namespace marvek::media_worker::testing
