#pragma once

// The profile's configuration files as the configuration code writes them: the file primitives
// under their configuration names, the write of a configuration file that the start-up load could
// not read, setting such a file aside, and the program's version text.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::config {

using files::close_save_gate;
using files::read_limited;
using files::save_data_file;
using files::save_gate;
using files::write_atomic;
using files::write_new;

// Writes `file_name` in the profile's configuration folder unless it already holds these bytes.
// A protected name is refused with "{} could not be read, so Marvek does not overwrite it".
Result<void, IoError> save_config_file(const layout::Profile& profile, std::string_view file_name,
                                       ByteView bytes,
                                       files::SaveGate& gate = files::SaveGate::process());

// Renames an unreadable configuration file to "<name>.invalid" (or ".invalid.1" to ".invalid.999",
// the first free one) and returns the sentence for the user; when that fails, protects the name
// from being saved over for the run and says so. `starts_with` names what the program uses instead
// ("default settings").
std::string set_aside_unreadable(const layout::Profile& profile, std::string_view file_name,
                                 std::string_view read_error, std::string_view starts_with);

// "0.3.0 (<commit>)", computed once per process from the commit file installed near the program,
// or with "dev".
const std::string& version_text();

// The commit id found beside the executable at `executable`, or "dev".
std::string find_commit(const std::filesystem::path& executable);

// The commit id in the first bytes of a commit file: 7 to 40 lower-case hexadecimal digits with an
// optional "-dirty", trailing white space removed; nothing when the bytes are no such text.
std::optional<std::string> accept_commit(ByteView first_bytes);

}  // namespace marvek::session::config

namespace marvek::session {

// The same kind, with the path put before the text: "{path}: {text}".
IoError error_with_path(const std::filesystem::path& path, IoError error);

}  // namespace marvek::session
