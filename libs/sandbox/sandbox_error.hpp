/*
 * A small value type that holds a kind plus the field belonging to it, built through three
 * factories so that the two stay in step.
 */
#pragma once

// The error of the sandbox launcher.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace marvek::sandbox {

class SandboxError {
 public:
  enum class Kind : std::uint8_t { Io, MissingSandboxHelper, Uncontained };

  static SandboxError io(IoError error) { return SandboxError(Kind::Io, std::move(error)); }
  // `tool` is "prlimit", "bwrap", or for the math kind "node" or "marvek-math-engine".
  static SandboxError missing_sandbox_helper(std::string_view tool) {
    SandboxError e(Kind::MissingSandboxHelper, std::nullopt);
    e.tool_ = tool;
    return e;
  }
  static SandboxError uncontained(IoError error) {
    return SandboxError(Kind::Uncontained, std::move(error));
  }

  Kind kind() const noexcept { return kind_; }
  // Valid for Io and Uncontained alone; a missing helper carries no IoError, and dereferencing the
  // empty optional is undefined.
  const IoError& io_error() const { return *io_; }
  std::string_view tool() const noexcept { return tool_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const SandboxError&, const SandboxError&) = default;

 private:
  SandboxError(Kind kind, std::optional<IoError> io) : kind_(kind), io_(std::move(io)) {}
  Kind kind_;
  std::optional<IoError> io_;
  // A view, not a copy: the name passed in must outlive the error and its copies.
  std::string_view tool_;
};

}  // namespace marvek::sandbox
