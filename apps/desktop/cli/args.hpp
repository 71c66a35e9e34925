#pragma once

// The desktop program's command line: the options of a graphical start and the subcommands that
// run one job without a window, and the window-decoration preference with its environment
// fallback.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvek::desktop {

// Who draws the window's frame; the names are what the option and MARVEK_WINDOW_DECORATIONS take.
enum class WindowDecorations : std::uint8_t { Auto, Server, Client };

std::string_view decorations_name(WindowDecorations value);

struct RenderCommand {
  std::string text;
};
struct SandboxProbeCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};
struct MediaSandboxCommand {
  bool call_audio = false;
};
struct TransferSandboxCommand {
  std::optional<std::filesystem::path> file;
};
using DesktopCommand =
    std::variant<RenderCommand, SandboxProbeCommand, MediaSandboxCommand, TransferSandboxCommand>;

struct DesktopArgs {
  std::optional<std::filesystem::path> profile_dir;
  std::optional<std::string> url;
  bool autostart = false;
  std::vector<std::filesystem::path> offers;
  std::optional<WindowDecorations> window_decorations;
  std::optional<DesktopCommand> command;
};

// The process ends at once with this status: 0 after the help or the version, 2 after a refused
// command line (the parser has written its message by then).
struct ExitNow {
  int status = 0;
};

// Parses the arguments (argv[0] names the program). Help and version go to `out`, errors to
// `err`; a password in a "scheme://user:password@" word never reaches `err`.
std::variant<DesktopArgs, ExitNow> parse_desktop_args(std::span<const char* const> argv,
                                                      std::string_view version, std::FILE* out,
                                                      std::FILE* err);

// Reads an environment variable; null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;
// Receives the warning of an unusable value.
using WarningSink = std::function<void(const std::string&)>;

inline constexpr const char* kDecorationsVariable = "MARVEK_WINDOW_DECORATIONS";

// The preference MARVEK_WINDOW_DECORATIONS names (Unicode white space trimmed, ASCII case
// ignored), or auto; an unusable value warns "{name} is {value:?}, not auto, server or client;
// using auto", an unset variable is silent.
WindowDecorations decorations_from_env(const EnvLookup& env, const WarningSink& warn);

// Each "scheme://user:password@" in the text with its password replaced by "***".
std::string redact_passwords(std::string_view text);

}  // namespace marvek::desktop
