#pragma once

// The login autostart entry: one desktop entry in the user's XDG autostart folder, written from
// a fixed template and removed when the feature is turned off, and the one-time move of an entry
// left under the earlier desktop-file name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace marvek::desktop::autostart {

inline constexpr std::string_view kEntryName = "org.marvek.Marvek.desktop";
inline constexpr std::string_view kOldEntryName = "marvuke.desktop";

// What the entry's operations read of the process; tests give their own.
struct System {
  std::function<std::optional<std::string>(const char*)> env;
  // The running program's path, or the system's error text.
  std::function<Result<std::filesystem::path, std::string>()> executable;
  // The profile folder the program was started with (--profile-dir), or none; unset reads none.
  std::function<std::optional<std::filesystem::path>()> profile_dir;

  static System process();
};

// $XDG_CONFIG_HOME (set, not empty, absolute) or $HOME/.config, then "autostart/<entry>". A
// HOME that is unset, empty or relative fails with "HOME is not set".
Result<std::filesystem::path, std::string> entry_path(const System& system = System::process());

// True unless the file cannot be read or a line, its trailing CR and surrounding white space
// removed, is exactly "Hidden=true" or "X-GNOME-Autostart-enabled=false".
bool is_enabled(const std::filesystem::path& entry);

// The Exec command: the bare name "marvek" when the PATH lookup of that name finds the running
// program itself, else the program's path in double quotes with the entry's escapes.
Result<std::string, std::string> exec_command(const System& system = System::process());

// " --profile-dir " and the folder the program was started with, quoted as the program's path
// is; empty without one. A login start must open the profile the entry was made from.
Result<std::string, std::string> profile_option(const System& system = System::process());

// Whether the entry is enabled and starts the profile this program was started with: the
// entry is one file, which the last profile to turn it on owns.
bool is_enabled_here(const std::filesystem::path& entry, const System& system = System::process());

// The eight lines of the entry for this command.
std::string entry_text(std::string_view command);

// On: writes the entry (atomically, its folder made first). Off: removes it when it starts this
// profile (`is_enabled_here`'s rule, enabled or not); a missing entry, or one of another
// profile, is no error and stays.
Result<void, std::string> set_enabled(bool on, const System& system = System::process());

// Moves an entry under the earlier name: turns the entry on when the old one was enabled and no
// current one exists, then removes the old one.
Result<void, std::string> migrate_old_entry(const System& system = System::process());

}  // namespace marvek::desktop::autostart
