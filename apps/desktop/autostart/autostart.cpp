/*
 * Writes, checks, removes and migrates the desktop entry that starts the program at login. Turning
 * it on builds the command first, from the program's path and the profile option, and only then
 * finds the folder and replaces the file, so a path that cannot be quoted fails before the disk is
 * touched. The entry is the only stored state: later checks read its lines back and match its Exec
 * line against the same profile option that wrote it. Environment, program path and profile folder
 * come through System, and errors travel back as text.
 */
#include "autostart/autostart.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "main/startup_profile.hpp"

namespace marvek::desktop::autostart {
namespace {

constexpr std::string_view kHomeNotSet = "HOME is not set";
constexpr std::size_t kEntryLimit = 1 << 20;

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<std::filesystem::path, std::string> autostart_dir(const System& system) {
  if (auto xdg = system.env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return std::filesystem::path(*xdg) / "autostart";
  }
  // An empty or relative HOME would put the entry below the current folder.
  auto home = system.env("HOME");
  if (!home || !home->starts_with('/')) return fail(std::string(kHomeNotSet));
  return std::filesystem::path(*home) / ".config" / "autostart";
}

// The C0 controls, DEL and the C1 controls; a line feed among them would end the Exec line early.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Whether `candidate` is the same file as the running program (links followed).
bool same_file(const std::filesystem::path& candidate, const std::filesystem::path& self) {
  struct stat a {};
  struct stat b {};
  if (::stat(candidate.c_str(), &a) != 0 || ::stat(self.c_str(), &b) != 0) return false;
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The first regular, executable `marvek` along PATH, as a shell's lookup finds it.
std::optional<std::filesystem::path> lookup_on_path(const std::string& path_variable) {
  std::size_t pos = 0;
  // The bound includes the size itself, and pos steps past each colon. For "/a:/b" (size 5) the
  // parts are 0 to 2 and 3 to 5, after which pos is 6 and the loop ends.
  while (pos <= path_variable.size()) {
    const std::size_t colon = std::min(path_variable.find(':', pos), path_variable.size());
    const std::string dir = path_variable.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / "marvek";
    struct stat st {};
    // A folder can pass the access check too, so the regular-file test is needed.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// A path as one Exec argument: the desktop entry's quoting of an argument, then the escapes of
// a string value. `what` names it in the errors.
Result<std::string, std::string> quoted_argument(const std::string& text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail(fmt::format("the {} is not valid UTF-8", what));
  // Checked by scalar, not by byte: U+0085 is stored as C2 85, while a byte 85 may equally belong
  // to a printable character.
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (is_control(d.scalar)) {
      return fail(fmt::format("the {} cannot be written to an autostart entry", what));
    }
    i += d.size;
  }
  std::string out = "\"";
  // Two readers undo this in turn, first the string value, then the quoted argument. A quote is
  // written as two backslashes and the quote; the first reader leaves one backslash and the quote,
  // the second the bare quote. A backslash therefore needs four. Going byte by byte is enough,
  // since UTF-8 uses no ASCII byte inside a longer character.
  for (char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

Result<void, std::string> write_entry(const System& system) {
  const std::string command = MARVEK_TRY(exec_command(system)) + MARVEK_TRY(profile_option(system));
  const std::filesystem::path path = MARVEK_TRY(entry_path(system));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  const std::string text = entry_text(command);
  auto written = files::write_atomic(
      path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return fail(written.error().message());
  // write_atomic makes private files; an entry is read by the session as any desktop file.
  (void)::chmod(path.c_str(), 0644);
  return {};
}

}  // namespace

System System::process() {
  System s;
  s.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  };
  s.executable = []() -> Result<std::filesystem::path, std::string> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return p;
  };
  s.profile_dir = []() -> std::optional<std::filesystem::path> {
    return StartupProfile::process().recorded().value_or(std::nullopt);
  };
  return s;
}

Result<std::filesystem::path, std::string> entry_path(const System& system) {
  std::filesystem::path dir = MARVEK_TRY(autostart_dir(system));
  return dir / kEntryName;
}

namespace {

// The lines of an entry's text, each without its line feed and trailing carriage return, until
// `f` answers with a value; none when no line answers.
template <class F>
auto first_line_answer(std::string_view text, F f) -> decltype(f(std::string_view())) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tests whether there is an answer, not what it is: an answer of false stops the search as
    // well.
    if (auto answer = f(line)) return answer;
  }
  return std::nullopt;
}

}  // namespace

bool is_enabled(const std::filesystem::path& entry) {
  auto bytes = files::read_limited(entry, kEntryLimit);
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return false;
  // Only the presence of an answer matters here, so the first disabling line decides and the
  // negation gives false.
  return !first_line_answer(text, [](std::string_view line) -> std::optional<bool> {
    line = unicode::trim_white_space(line);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    return std::nullopt;
  });
}

Result<std::string, std::string> exec_command(const System& system) {
  std::filesystem::path self = MARVEK_TRY(system.executable());
  // The kernel names a program that was replaced while it runs, as by an upgrade, "<path>
  // (deleted)"; the new program stands at the path.
  constexpr std::string_view kDeleted = " (deleted)";
  // A file whose real name ends this way still exists under it and keeps its name; "/opt/marvek
  // (deleted)" with no such file becomes "/opt/marvek".
  if (const std::string text = self.string(); text.ends_with(kDeleted)) {
    std::error_code ec;
    if (!std::filesystem::exists(self, ec)) self = text.substr(0, text.size() - kDeleted.size());
  }
  if (auto path = system.env("PATH")) {
    // The lookup stops at its first hit, so when another program of that name comes first the
    // quoted path is used, even if this one follows.
    if (auto found = lookup_on_path(*path); found && same_file(*found, self)) return "marvek";
  }
  return quoted_argument(self.string(), "program path");
}

Result<std::string, std::string> profile_option(const System& system) {
  // Calling an empty std::function would throw, so an unset profile_dir is taken as no folder.
  const std::optional<std::filesystem::path> folder =
      system.profile_dir ? system.profile_dir() : std::nullopt;
  if (!folder) return std::string();
  return " --profile-dir " + MARVEK_TRY(quoted_argument(folder->string(), "profile folder"));
}

std::string entry_text(std::string_view command) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Marvek\n";
  text += "Comment=Voice and text chat\n";
  // starts_this_profile matches the end of this line, so the profile option must stay last in the
  // command, with --autostart directly after it.
  text += "Exec=" + std::string(command) + " --autostart\n";
  text += "Icon=org.marvek.Marvek\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

namespace {

// Whether the entry's Exec line starts the profile the program was started with; an entry that
// cannot be read counts as this profile's.
bool starts_this_profile(const std::filesystem::path& entry, const System& system) {
  auto bytes = files::read_limited(entry, kEntryLimit);
  auto option = profile_option(system);
  if (!bytes || !option) return true;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string ending = *option + " --autostart";
  return first_line_answer(
             text,
             [&](std::string_view line) -> std::optional<bool> {
               if (!line.starts_with("Exec=")) return std::nullopt;
               // With no folder the ending is just " --autostart", which an entry of another
               // profile has as well; the search for the option tells them apart.
               return line.ends_with(ending) &&
                      (!option->empty() || line.find(" --profile-dir ") == std::string_view::npos);
             })
      .value_or(true);
}

}  // namespace

bool is_enabled_here(const std::filesystem::path& entry, const System& system) {
  return is_enabled(entry) && starts_this_profile(entry, system);
}

Result<void, std::string> set_enabled(bool on, const System& system) {
  if (on) return write_entry(system);
  const std::filesystem::path path = MARVEK_TRY(entry_path(system));
  // A missing entry passes here, since it cannot be read, and unlink then reports ENOENT, which is
  // not an error.
  if (!starts_this_profile(path, system)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_text(errno));
  return {};
}

Result<void, std::string> migrate_old_entry(const System& system) {
  const std::filesystem::path path = MARVEK_TRY(entry_path(system));
  const std::filesystem::path old = path.parent_path() / kOldEntryName;
  const bool old_enabled = is_enabled(old);
  struct stat st {};
  // lstat looks at the link itself, so a dangling old link goes on to be removed.
  if (::lstat(old.c_str(), &st) != 0) return {};
  // The new entry is written before the old one goes: a failed write returns here and leaves the
  // old one in place. A current entry is kept as it is, even a disabled one.
  if (::stat(path.c_str(), &st) != 0 && old_enabled) MARVEK_TRY_VOID(write_entry(system));
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return fail(os_text(errno));
  return {};
}

}  // namespace marvek::desktop::autostart
