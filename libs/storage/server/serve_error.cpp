/*
 * Puts the reason for a failed server mode into words. Io, Storage and Frame pass on the text of
 * the error they carry; Selection and HeldElsewhere carry none, so their sentences are fixed here
 * and debug() puts them in quotes.
 */
#include "storage/server/serve_error.hpp"

#include <fmt/format.h>

namespace marvek::storage::server {

std::string ServeError::message() const {
  switch (kind_) {
    case Kind::Selection:
      return "select exactly one database configuration";
    case Kind::Io:
      return std::get<IoError>(payload_).message();
    case Kind::Storage:
      return storage_error().message();
    case Kind::HeldElsewhere:
      return "another process (a running marvekd?) holds the database";
    case Kind::Frame:
      return frame_error().message();
  }
  // Reached just for a value outside the enum.
  return {};
}

std::string ServeError::debug() const {
  switch (kind_) {
    case Kind::Selection:
    case Kind::HeldElsewhere:
      return fmt::format("\"{}\"", message());
    case Kind::Io:
      return std::get<IoError>(payload_).debug();
    case Kind::Storage:
      return storage_error().debug();
    case Kind::Frame:
      return frame_error().debug();
  }
  return {};
}

}  // namespace marvek::storage::server
