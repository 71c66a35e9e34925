/*
 * Turns a SandboxError into text, message() for people and debug() with the kind's name, each
 * reading the field that its kind fills.
 */
#include "sandbox/sandbox_error.hpp"

#include <fmt/format.h>

namespace marvek::sandbox {

std::string SandboxError::message() const {
  switch (kind_) {
    case Kind::Io:
      return io_->message();
    case Kind::MissingSandboxHelper:
      return fmt::format("required sandbox helper {} is unavailable", tool_);
    case Kind::Uncontained:
      return "cannot contain the worker: " + io_->message();
  }
  // No listed kind gets here; the return satisfies the compiler's check for a value.
  return {};
}

std::string SandboxError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_->debug());
    case Kind::MissingSandboxHelper:
      return fmt::format("MissingSandboxHelper(\"{}\")", tool_);
    case Kind::Uncontained:
      return fmt::format("Uncontained({})", io_->debug());
  }
  return {};
}

}  // namespace marvek::sandbox
