/*
 * Turns bus errors into text, plain for people and quoted for debugging, and hands log events to
 * the given sink or else to spdlog.
 */
#include "bus/error/bus_error.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace marvek::bus {

std::string BusError::message() const {
  switch (kind_) {
    case Kind::NoBus:
      return detail_.empty() ? "cannot connect to the session bus"
                             : fmt::format("cannot connect to the session bus: {}", detail_);
    case Kind::Method:
      return detail_.empty() ? name_ : fmt::format("{}: {}", name_, detail_);
    case Kind::Closed:
      return "the bus connection is closed";
    case Kind::Decode:
      return fmt::format("unexpected bus message: {}", detail_);
  }
  return "bus error";
}

// Strings are quoted and escaped, so empty parts stay visible: a method error named a.B without
// detail gives Method("a.B", ""), where message() gives just a.B.
std::string BusError::debug() const {
  switch (kind_) {
    case Kind::NoBus:
      return fmt::format("NoBus({:?})", detail_);
    case Kind::Method:
      return fmt::format("Method({:?}, {:?})", name_, detail_);
    case Kind::Closed:
      return "Closed";
    case Kind::Decode:
      return fmt::format("Decode({:?})", detail_);
  }
  return "BusError";
}

void emit(const LogSink& sink, LogEvent event) {
  if (sink) {
    sink(event);
    return;
  }
  const std::string line =
      fmt::format("{}: {} {}={:?}", event.target, event.message, event.field, event.value);
  // The line is passed as an argument, not as the format string, so braces inside a value are
  // printed as they stand.
  switch (event.level) {
    case LogLevel::Debug:
      spdlog::debug("{}", line);
      break;
    case LogLevel::Info:
      spdlog::info("{}", line);
      break;
    case LogLevel::Warn:
      spdlog::warn("{}", line);
      break;
  }
}

}  // namespace marvek::bus
