#pragma once

// Import mode: the process confines itself to reading the Murmur file before anything reads it,
// and refuses to read it at all when the kernel cannot enforce the whole confinement.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/landlock/ruleset.hpp"
#include "storage/murmur/stream.hpp"

namespace marvek::storage::landlock {

inline constexpr std::string_view kConfinedNotice =
    "reader: confined by Landlock to reading the file";

// The refusal for a confinement that failed or is incomplete.
std::string refusal_text(const Result<Confinement, LandlockError>& confinement);

using Reader = std::function<Result<void, std::string>(const std::filesystem::path&, std::int64_t,
                                                       const murmur::Emit&)>;

// Confines the process, writes the notice, then runs the reader; every record goes to
// `output_fd` as a frame, ids from 1. The error is the refusal or the reader's error text, which
// is also written as a Failed record, with U+FFFD for its bytes that are not UTF-8. A record that
// cannot be written changes nothing.
Result<void, std::string> confine_and_import(const std::filesystem::path& path,
                                             std::int64_t server_id, int output_fd,
                                             Kernel& kernel = system_kernel(),
                                             const Reader& reader = {});

}  // namespace marvek::storage::landlock
