#pragma once

// The update rule of marvek servers: the server's Policy and the program's own version decide
// whether this client is current, should update, or must update (now or from a date).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/proto/extension_messages.hpp"

namespace marvek::session::policy {

// A semantic version: major.minor.patch, optionally "-pre.release" and "+build".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the '-'
  std::string build;        // without the '+'; never part of the precedence

  // "1.2.3", "1.2.3-rc.1", "1.2.3+abc".
  std::string text() const;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Strict parse: no leading zeros in numbers or numeric pre-release parts, no empty identifiers.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor, patch, then a version with a pre-release is lower than one without;
// pre-release identifiers compare numerically when both are numbers, else as ASCII, numbers
// below words, and a shorter list first when one is a prefix of the other.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// A Mumble version number: major in bits 48-63, minor in 32-47, patch in 16-31; the low 16 bits
// are ignored.
SemanticVersion from_mumble_version(std::uint64_t value) noexcept;

struct ClientUpdateStatus {
  enum class Kind : std::uint8_t { Current, Recommended, RequiredFrom, Required };
  Kind kind = Kind::Current;
  // The recommended version for Recommended, the minimum version for RequiredFrom and Required.
  SemanticVersion version;
  // RequiredFrom only: Unix seconds from which the minimum applies.
  std::int64_t from = 0;

  friend bool operator==(const ClientUpdateStatus&, const ClientUpdateStatus&) = default;
};

// `own` is the program's version (none when it did not parse); `now` is Unix seconds.
ClientUpdateStatus client_update_status(const proto::Policy& policy,
                                        const std::optional<SemanticVersion>& own,
                                        std::int64_t now);

}  // namespace marvek::session::policy
