#pragma once

// The error of the session-bus layer: no bus, a method error reply (its D-Bus name kept, since
// callers switch on it), a closed connection, or a message that did not decode.

#include <cstdint>
#include <functional>
#include <string>

namespace marvek::bus {

class BusError {
 public:
  enum class Kind : std::uint8_t { NoBus, Method, Closed, Decode };

  static BusError no_bus(std::string detail) { return {Kind::NoBus, {}, std::move(detail)}; }
  static BusError method(std::string name, std::string detail) {
    return {Kind::Method, std::move(name), std::move(detail)};
  }
  static BusError closed() { return {Kind::Closed, {}, {}}; }
  static BusError decode(std::string detail) { return {Kind::Decode, {}, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  // The D-Bus error name of a method error ("org.freedesktop.DBus.Error.ServiceUnknown").
  const std::string& name() const noexcept { return name_; }
  const std::string& detail() const noexcept { return detail_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const BusError&, const BusError&) = default;

 private:
  BusError(Kind kind, std::string name, std::string detail)
      : kind_(kind), name_(std::move(name)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string name_;
  std::string detail_;
};

// Log events of the bus layer go through a sink, so the program's own log (and tests) see them
// with their target and one field.
enum class LogLevel : std::uint8_t { Debug, Info, Warn };
struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::string field;
  std::string value;
  friend bool operator==(const LogEvent&, const LogEvent&) = default;
};
using LogSink = std::function<void(const LogEvent&)>;

// Writes through spdlog when no sink is given.
void emit(const LogSink& sink, LogEvent event);

}  // namespace marvek::bus
