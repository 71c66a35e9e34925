#include "cli/args.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace marvek::desktop {
namespace {

constexpr std::array<std::string_view, 3> kDecorationNames = {"auto", "server", "client"};

constexpr std::string_view kUrlHelp =
    "Connect on startup: `mumble://[user@]host[:port][/channel/path]`, or a share link "
    "(`marvek://join/<token>#…`, `https://<web host>/join/…`)";
constexpr std::string_view kAutostartHelp = "Started at login: open minimised";
constexpr std::string_view kOfferHelp =
    "Offer this file in the conversation the URL opens, once connected (magic-wormhole); repeat "
    "for more files";
constexpr std::string_view kDecorationsHelp =
    "Who should draw the window's frame on Linux; overrides MARVEK_WINDOW_DECORATIONS. Only a "
    "preference: on Wayland the compositor decides, and with `auto` Marvek states none";
constexpr std::array<std::string_view, 3> kDecorationHelp = {
    "Wayland: no preference, the compositor decides (niri's `prefer-no-csd`, KDE and others "
    "answer server-side; GNOME client-side). X11: Marvek draws its own frame, or the window "
    "manager does without a compositing manager",
    "Ask the compositor or window manager to draw it",
    "Marvek draws it, unless the compositor insists on drawing it",
};

// The option's help with each value's own help below it.
std::string decorations_help() {
  std::string text(kDecorationsHelp);
  text += "\n\nPossible values:";
  for (std::size_t i = 0; i < kDecorationNames.size(); ++i) {
    text += fmt::format("\n  - {}: {}", kDecorationNames[i], kDecorationHelp[i]);
  }
  return text;
}

// Thrown once by the probe's pre-parse hook with the number of words after its name, so that the
// words after its executable can be taken before the parser reads them as options.
struct ProbeEntered {
  std::size_t remaining = 0;
};

enum class WordKind : std::uint8_t { Marker, Option, Value };

// How the parser reads a word: its end-of-options marker, an option name, or a value ("-5" and
// "-" are values).
WordKind word_kind(std::string_view word) {
  if (word == "--") return WordKind::Marker;
  if (word.size() > 2 && word.starts_with("--") && word[2] != '-') return WordKind::Option;
  if (word.size() > 1 && word[0] == '-' && word[1] != '-' && !(word[1] >= '0' && word[1] <= '9')) {
    return WordKind::Option;
  }
  return WordKind::Value;
}

// The index of the probe's executable, whose first word after its name is `first`: the first value
// after its own options, or the word after the end-of-options marker.
std::optional<std::size_t> probe_executable_index(std::span<const char* const> argv,
                                                  std::size_t first) {
  for (std::size_t i = first; i < argv.size(); ++i) {
    const std::string_view word = argv[i];
    if (word == "++") return std::nullopt;  // the parser ends the subcommand there
    switch (word_kind(word)) {
      case WordKind::Marker:
        return i + 1 < argv.size() ? std::optional(i + 1) : std::nullopt;
      case WordKind::Option:
        if (word == "--profile-dir") ++i;
        break;
      case WordKind::Value:
        return i;
    }
  }
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The parser's message with the password of every command-line word hidden. A word's authority
// is read as the connect parser reads it (cut at '#' and '?', up to the first '/', user
// information up to the last '@'), so a password holding a blank, a quote or a comma is found;
// the span from "://" to that '@' is replaced wherever it appears, also inside a quoted value.
std::string redact_message(std::string message, std::span<const char* const> argv) {
  std::vector<std::pair<std::string, std::string>> secrets;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view word = argv[i];
    const std::size_t scheme = word.find("://");
    if (scheme == std::string_view::npos) continue;
    std::string_view rest = word.substr(scheme + 3);
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    std::string secret(word.substr(scheme, 3 + at + 1));
    std::string shown = secret.substr(0, 3 + colon + 1) + "***@";
    secrets.emplace_back(std::move(secret), std::move(shown));
  }
  // A longer span first: a shorter one may lie inside it and would leave the rest of it shown.
  std::ranges::sort(secrets,
                    [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [secret, shown] : secrets) replace_all(message, secret, shown);
  return redact_passwords(message);
}

}  // namespace

std::string_view decorations_name(WindowDecorations value) {
  return kDecorationNames[static_cast<std::size_t>(value)];
}

std::string redact_passwords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const std::size_t start = scheme + 3;
    // The authority ends at the first '/', '?', '#' or blank; its userinfo at the last '@'.
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           text[end] != ' ' && text[end] != '\n' && text[end] != '\t' && text[end] != '"' &&
           text[end] != '\'' && text[end] != ',') {
      ++end;
    }
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon =
        at == std::string_view::npos ? std::string_view::npos : authority.find(':');
    out.append(text.substr(pos, start - pos));
    if (colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1));
      out.append("***");
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::variant<DesktopArgs, ExitNow> parse_desktop_args(std::span<const char* const> argv,
                                                      std::string_view version, std::FILE* out,
                                                      std::FILE* err) {
  DesktopArgs args;
  CLI::App app{"Marvek Qt desktop foundation", "marvek"};
  app.set_version_flag("-V,--version", std::string(version));
  app.require_subcommand(0, 1);

  std::string profile_dir;
  std::string url;
  std::vector<std::string> offers;
  std::string decorations;
  app.add_option("--profile-dir", profile_dir)->option_text("PROFILE_DIR");
  app.add_option("URL", url, std::string(kUrlHelp));
  app.add_flag("--autostart", args.autostart, std::string(kAutostartHelp))->disable_flag_override();
  // One path per occurrence: otherwise the option would swallow the URL that follows it.
  app.add_option("--offer", offers, std::string(kOfferHelp))
      ->option_text("FILE")
      ->allow_extra_args(false)
      ->take_all();
  app.add_option("--window-decorations", decorations, decorations_help())
      ->option_text("WHO")
      ->check(CLI::IsMember({"auto", "server", "client"}));

  std::string render_text;
  CLI::App* render = app.add_subcommand(
      "render",
      "Render literal text and fenced code through the content worker, without opening a window");
  render->add_option("--profile-dir", profile_dir)->option_text("PROFILE_DIR");
  render->add_option("TEXT", render_text)->required();

  // Every word after the executable belongs to it, also one that begins with a hyphen; the hook
  // lets the words after the executable be taken before the parser reads them.
  std::string probe_executable;
  CLI::App* probe = app.add_subcommand(
      "sandbox-probe", "Exercise the exact Linux content sandbox with a trusted local executable");
  probe->add_option("--profile-dir", profile_dir)->option_text("PROFILE_DIR");
  probe->add_option("EXECUTABLE", probe_executable)->required();
  probe->prefix_command();
  probe->group("");
  bool probe_hook_armed = true;
  probe->preparse_callback([&probe_hook_armed](std::size_t remaining) {
    if (probe_hook_armed) throw ProbeEntered{remaining};
  });

  bool call_audio = false;
  CLI::App* media = app.add_subcommand(
      "media-sandbox",
      "Run the media worker in the sandbox a call gives it, speaking its protocol on this "
      "process's standard input and output (audio tests)");
  media->add_option("--profile-dir", profile_dir)->option_text("PROFILE_DIR");
  media->add_flag("--call-audio", call_audio,
                  "The call audio worker (shared audio) in place of live voice");
  media->group("");

  std::string transfer_file;
  CLI::App* transfer = app.add_subcommand(
      "transfer-sandbox",
      "Run the transfer worker in the sandbox an offer (`--file`) or a download gives it, "
      "speaking its protocol on this process's standard input and output (transfer tests)");
  transfer->add_option("--profile-dir", profile_dir)->option_text("PROFILE_DIR");
  transfer->add_option("--file", transfer_file)->option_text("FILE");
  transfer->group("");

  // The probe's words after its executable, when they are taken unchanged rather than parsed.
  std::optional<std::vector<std::string>> probe_tail;
  const auto parse_up_to = [&](std::size_t end) {
    // CLI11 parses a vector of words in reverse order.
    std::vector<std::string> words;
    for (std::size_t i = end; i > 1; --i) words.emplace_back(argv[i - 1]);
    app.parse(words);
  };
  try {
    try {
      parse_up_to(argv.size());
    } catch (const ProbeEntered& entered) {
      probe_hook_armed = false;
      std::size_t end = argv.size();
      // A word after the executable that reads as an option is left to the parser, as is
      // everything when there is no executable; otherwise the rest is the executable's, without
      // one end-of-options marker right after it.
      if (const auto exe = probe_executable_index(argv, argv.size() - entered.remaining);
          exe && (*exe + 1 == argv.size() || word_kind(argv[*exe + 1]) != WordKind::Option)) {
        end = *exe + 1;
        std::size_t from = end;
        if (from < argv.size() && word_kind(argv[from]) == WordKind::Marker) ++from;
        probe_tail.emplace(argv.begin() + static_cast<std::ptrdiff_t>(from), argv.end());
      }
      parse_up_to(end);
    }
    // The override check lets "--autostart=true" (and an empty value) through; a flag counted more
    // often than the bare word stands on the line was given a value. A bare word that is some
    // other option's value only makes this miss, never refuse a good line.
    const auto bare = std::ranges::count_if(
        argv.subspan(1), [](const char* word) { return std::string_view(word) == "--autostart"; });
    if (std::cmp_greater(app.count("--autostart"), bare)) {
      throw CLI::ArgumentMismatch::FlagOverride("--autostart");
    }
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), out);
    return ExitNow{0};
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), out);
    return ExitNow{0};
  } catch (const CLI::CallForVersion&) {
    std::fputs((app.version() + "\n").c_str(), out);
    return ExitNow{0};
  } catch (const CLI::ParseError& e) {
    // Every refusal (invalid value 105, missing argument 106, extra word 109, ...) is status 2.
    // CLI11 quotes the refused words, which must not show a password.
    const std::string message = redact_message(e.what(), argv);
    std::fputs((message + "\nRun with --help for more information.\n").c_str(), err);
    return ExitNow{2};
  }

  if (app.count("--profile-dir") > 0 || render->count("--profile-dir") > 0 ||
      probe->count("--profile-dir") > 0 || media->count("--profile-dir") > 0 ||
      transfer->count("--profile-dir") > 0) {
    args.profile_dir = std::filesystem::path(profile_dir);
  }
  if (app.count("URL") > 0) args.url = url;
  for (std::string& o : offers) args.offers.emplace_back(std::move(o));
  if (app.count("--window-decorations") > 0) {
    for (std::size_t i = 0; i < kDecorationNames.size(); ++i) {
      if (decorations == kDecorationNames[i]) {
        args.window_decorations = static_cast<WindowDecorations>(i);
      }
    }
  }
  if (render->parsed()) {
    args.command = RenderCommand{render_text};
  } else if (probe->parsed()) {
    std::vector<std::string> arguments = probe->remaining();
    if (probe_tail) {
      // An end-of-options marker before the executable is the parser's, not an argument.
      std::erase(arguments, "--");
      arguments.insert(arguments.end(), probe_tail->begin(), probe_tail->end());
    }
    args.command = SandboxProbeCommand{probe_executable, std::move(arguments)};
  } else if (media->parsed()) {
    args.command = MediaSandboxCommand{call_audio};
  } else if (transfer->parsed()) {
    TransferSandboxCommand command;
    if (transfer->count("--file") > 0) command.file = transfer_file;
    args.command = command;
  }
  return args;
}

WindowDecorations decorations_from_env(const EnvLookup& env, const WarningSink& warn) {
  const char* raw = env(kDecorationsVariable);
  if (raw == nullptr) return WindowDecorations::Auto;
  const std::string_view value(raw);
  if (is_valid_utf8(value)) {
    const std::string_view trimmed = unicode::trim_white_space(value);
    for (std::size_t i = 0; i < kDecorationNames.size(); ++i) {
      const std::string_view name = kDecorationNames[i];
      if (trimmed.size() == name.size() &&
          std::equal(trimmed.begin(), trimmed.end(), name.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
          })) {
        return static_cast<WindowDecorations>(i);
      }
    }
  }
  warn(fmt::format("{} is {:?}, not auto, server or client; using auto", kDecorationsVariable,
                   value));
  return WindowDecorations::Auto;
}

}  // namespace marvek::desktop
