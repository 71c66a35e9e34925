#pragma once

// The writer of the remembered-value files (caches, shared audio): it writes only what changed and
// never creates a file for an empty object.

#include <filesystem>
#include <string_view>

#include "base/files.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::session::config {

// Leaves folder/name alone when it already holds exactly `bytes`, or when it is missing and
// `bytes` is "{}"; otherwise creates the folder and its parents (mode 0700), sets the folder's
// mode to 0700 and replaces the file atomically. Returns the first I/O error.
Result<void, IoError> write_into_folder(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view bytes,
                                        files::SaveGate& gate = files::SaveGate::process());

}  // namespace marvek::session::config
