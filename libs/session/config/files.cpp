/*
 * Guards the writing of config files and works out the version text. When a file cannot be read,
 * set_aside_unreadable renames it, or failing that records its name in the profile's
 * protected_files, and save_config_file then refuses to write that name. The version text joins a
 * fixed number with a commit looked up in files near the executable, and falls back to "dev".
 */
#include "session/config/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace marvek::session::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersion = "0.3.0";
// Leaves room for 40 digits, "-dirty" and some trailing white space, 46 bytes before the latter.
// Anything beyond 64 bytes is not looked at.
constexpr std::size_t kCommitReadLimit = 64;

// The text without trailing White_Space characters.
std::string_view trim_end(std::string_view text) {
  // `end` is the offset just past the last character that is not white space: "abc \n" gives 3,
  // and blank text gives 0. Going forward means character boundaries never have to be found from
  // the back.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    i += d.size;
    if (!unicode::is_white_space(d.scalar)) end = i;
  }
  return text.substr(0, end);
}

std::optional<std::string> read_commit_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::array<std::uint8_t, kCommitReadLimit> buffer{};
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so it goes on until the buffer is full or the
  // file ends.
  while (got < buffer.size()) {
    auto n = read_some(fd.get(), std::span<std::uint8_t>(buffer).subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  return accept_commit(ByteView(buffer.data(), got));
}

}  // namespace

Result<void, IoError> save_config_file(const layout::Profile& profile, std::string_view file_name,
                                       ByteView bytes, files::SaveGate& gate) {
  if (profile.protected_files->contains(file_name)) {
    return fail(
        IoError(IoErrorKind::Other,
                fmt::format("{} could not be read, so Marvek does not overwrite it", file_name)));
  }
  return files::write_if_changed(profile.config / file_name, bytes, gate);
}

// Tries `.invalid`, then `.invalid.1` up to `.invalid.999`. Either way it returns a message for
// the user, so the caller learns of a failed rename only from the text and from protected_files.
std::string set_aside_unreadable(const layout::Profile& profile, std::string_view file_name,
                                 std::string_view read_error, std::string_view starts_with) {
  const fs::path source = profile.config / file_name;
  // Stays in place only if all 1,000 names are taken.
  std::string rename_error = "too many earlier copies";
  for (int number = 0; number <= 999; ++number) {
    const std::string name = number == 0 ? fmt::format("{}.invalid", file_name)
                                         : fmt::format("{}.invalid.{}", file_name, number);
    const fs::path target = profile.config / name;
    struct stat st {};
    // lstat does not follow links, so a dangling symlink also counts as a taken name.
    if (::lstat(target.c_str(), &st) == 0) continue;
    // No-replace: an earlier copy that appeared meanwhile is never overwritten.
    auto renamed = files::rename_no_replace(source, target);
    if (renamed) {
      return fmt::format(
          "{} could not be read ({}). It was renamed to {}, and Marvek started with "
          "{}.",
          file_name, read_error, name, starts_with);
    }
    // The name was taken between the lstat and the rename, so the next number is tried. Any other
    // error ends the search.
    if (renamed.error().kind() == IoErrorKind::AlreadyExists) continue;
    rename_error = renamed.error().message();
    break;
  }
  profile.protected_files->insert(std::string(file_name));
  return fmt::format(
      "{} could not be read ({}) or renamed ({}). Marvek started with {} and will "
      "not save over it.",
      file_name, read_error, rename_error, starts_with);
}

std::optional<std::string> accept_commit(ByteView first_bytes) {
  const std::string_view text = as_text(first_bytes);
  // Has to come before trim_end, which decodes the text as UTF-8.
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_end(text);
  std::string_view digits = trimmed;
  // The suffix is left out of the digit check but stays in the result: "0123abc-dirty\n" has 7
  // digits and yields "0123abc-dirty".
  if (digits.ends_with("-dirty")) digits.remove_suffix(6);
  if (digits.size() < 7 || digits.size() > 40) return std::nullopt;
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(trimmed);
}

std::string find_commit(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.empty()) return "dev";
  for (std::string_view relative : {"share/marvek/commit", "../share/marvek/commit",
                                    "../../share/marvek/commit", "../Resources/commit"}) {
    // A file that exists but holds no acceptable commit does not end the search; the next path is
    // tried.
    if (auto commit = read_commit_file(layout::join(folder, relative))) return *commit;
  }
  return "dev";
}

const std::string& version_text() {
  // Computed on the first call and kept, so the returned reference stays valid and later calls
  // read no files.
  static const std::string text = [] {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return fmt::format("{} ({})", kVersion, error ? std::string("dev") : find_commit(executable));
  }();
  return text;
}

}  // namespace marvek::session::config

namespace marvek::session {

// The kind is carried over unchanged, so callers can still branch on it.
IoError error_with_path(const std::filesystem::path& path, IoError error) {
  return IoError(error.kind(), fmt::format("{}: {}", layout::display_path(path), error.message()));
}

}  // namespace marvek::session
