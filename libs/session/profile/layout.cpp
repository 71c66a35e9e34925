/*
 * Works out where the profile's folders lie and lists folder contents. The base folders come from
 * the environment or from one explicit folder; `check_layout` then compares them as text, and
 * `profile_paths` fills a Profile through the same DataLayout that later changes to the layout
 * use. Path comparison never touches the file system, so links and ".." are not resolved. Only the
 * listing functions open a folder.
 */
#include "session/profile/layout.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/files.hpp"
#include "base/unicode.hpp"

namespace marvek::session::layout {

namespace {

// Lexical components: repeated separators count as one, a trailing one is ignored, "." is
// dropped unless it leads a relative path, ".." stays an ordinary component.
std::vector<std::string_view> components(const std::filesystem::path& path) {
  // The parts are views into `path`, so the result must not outlive it.
  const std::string_view text = path.native();
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    // The root is a component of its own, which keeps "/a" different from "a".
    out.push_back("/");
    i = 1;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    // "a/./b" and "a//b" both give "a", "b", while "./a" keeps its leading ".".
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    i = end + 1;
  }
  return out;
}

bool inside(const std::vector<std::string_view>& inner,
            const std::vector<std::string_view>& outer) {
  // The size test must come first, because `std::equal` reads as many parts from `inner` as
  // `outer` has. Whole parts are compared, so "/d/keys2" is not inside "/d/keys".
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  return unicode::to_valid_utf8(path.native());
}

namespace {

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// Pure text joining: unlike the `/` operator of `std::filesystem::path`, a `relative` that starts
// with '/' does not replace the base.
std::filesystem::path join(const std::filesystem::path& base, std::string_view relative) {
  std::string text = base.native();
  if (text.empty() || text.back() != '/') text += '/';
  text += relative;
  return text;
}

Environment Environment::process() {
  Environment environment;
  environment.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer.
    return std::string(value);
  };
  environment.password_home = []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when it has no fixed limit to report, hence the starting size of its
    // own.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
      // ERANGE means that the buffer is too small for the entry. It doubles until it holds at
      // least 1 MiB; from 16384 bytes that takes six steps, after which ERANGE counts as failure.
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
      // `pw_dir` points into `buffer`, so the text must be copied before the buffer is freed.
      return std::string(found->pw_dir);
    }
  };
  return environment;
}

Result<ProfileDirs, IoError> xdg_dirs(std::string_view folder_name,
                                      const Environment& environment) {
  std::optional<std::string> home = non_empty(environment.variable("HOME"));
  if (!home) home = non_empty(environment.password_home());
  if (!home) return fail(IoError(IoErrorKind::Other, "could not find the home directory"));

  // A relative value is ignored like an unset one. With folder name "marvek", XDG_DATA_HOME=/srv
  // gives /srv/marvek, while XDG_DATA_HOME=srv and home /home/u give /home/u/.local/share/marvek.
  auto base = [&](const char* variable, std::string_view fallback) {
    const std::optional<std::string> value = environment.variable(variable);
    std::filesystem::path folder = value && !value->empty() && (*value)[0] == '/'
                                       ? std::filesystem::path(*value)
                                       : join(*home, fallback);
    return join(folder, folder_name);
  };
  ProfileDirs dirs;
  dirs.config = base("XDG_CONFIG_HOME", ".config");
  dirs.data = base("XDG_DATA_HOME", ".local/share");
  dirs.state = base("XDG_STATE_HOME", ".local/state");
  dirs.cache = base("XDG_CACHE_HOME", ".cache");
  return dirs;
}

ProfileDirs profile_dir_layout(const std::filesystem::path& profile_folder) {
  return ProfileDirs{join(profile_folder, "config"), join(profile_folder, "data"),
                     join(profile_folder, "state"), join(profile_folder, "cache")};
}

Result<void, IoError> check_layout(const ProfileDirs& dirs) {
  const std::filesystem::path history = join(dirs.data, "history");
  const std::filesystem::path keys = join(dirs.data, "keys");
  const std::filesystem::path identity = join(dirs.data, "identity");
  const std::filesystem::path* writable[] = {&history, &keys};
  // The data folder is left out because it is the parent of both writable folders and so cannot
  // lie inside them.
  const std::filesystem::path* others[] = {&dirs.config, &dirs.state, &dirs.cache,
                                           &identity,    &history,    &keys};
  for (const auto* w : writable) {
    const auto outer = components(*w);
    for (const auto* c : others) {
      const auto inner = components(*c);
      if (inner == outer) continue;
      if (inside(inner, outer)) {
        return fail(IoError(IoErrorKind::Other,
                            fmt::format("{} lies inside {}, which a sandboxed worker may write; "
                                        "set the XDG variables to folders apart from each other",
                                        display_path(*c), display_path(*w))));
      }
    }
  }
  return {};
}

DataLayout current_layout(const ProfileDirs& dirs) {
  // The values are matched to the fields by position, and five of them are paths, so a swapped
  // pair would still compile.
  return DataLayout{join(dirs.data, "history"),
                    join(dirs.data, "identity"),
                    join(dirs.data, "keys"),
                    dirs.data,
                    join(dirs.state, "update-state.json"),
                    false};
}

Profile profile_paths(const ProfileDirs& dirs) {
  Profile profile;
  profile.config = dirs.config;
  profile.dirs = dirs;
  profile.set_layout(current_layout(dirs));
  return profile;
}

DataLayout Profile::layout() const {
  return DataLayout{history, identity, keys, policy_dir, update_state, caches_in_servers_file};
}

// The counterpart of `layout()`: a new DataLayout field must be added to both, or a round trip
// loses it. `config` and `dirs` are left alone.
void Profile::set_layout(const DataLayout& layout) {
  history = layout.history_dir;
  identity = layout.identity_dir;
  keys = layout.keys_dir;
  policy_dir = layout.policy_dir;
  update_state = layout.update_state_file;
  caches_in_servers_file = layout.metadata_in_servers_file;
}

bool ProtectedFiles::contains(std::string_view name) const {
  // Copies of a Profile share this object, so each access takes the lock. As names are never
  // removed, a true answer stays true after the lock is released.
  std::lock_guard lock(mutex_);
  return names_.find(name) != names_.end();
}

void ProtectedFiles::insert(std::string name) {
  std::lock_guard lock(mutex_);
  names_.insert(std::move(name));
}

// "/a//b/" equals "/a/b", but "/a/../b" does not equal "/b".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

Result<std::vector<DirEntry>, IoError> typed_dir_entries(const std::filesystem::path& folder) {
  MARVEK_TRY_VOID(files::check_name(folder));
  // Closes the folder on every way out, including the error return inside the loop.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(IoError::last_os_error());
  std::vector<DirEntry> entries;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and only `errno` tells them apart.
    // It is cleared before each call so that a value left by earlier work is not taken for a read
    // error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(IoError::last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry::Type type = DirEntry::Type::Unknown;
    // The type comes from the listing without a further `stat`, so a link is reported as a link
    // whatever it points to. Some file systems give no type, and callers must be ready for
    // Unknown.
    switch (entry->d_type) {
      case DT_REG:
        type = DirEntry::Type::File;
        break;
      case DT_DIR:
        type = DirEntry::Type::Folder;
        break;
      case DT_LNK:
        type = DirEntry::Type::Link;
        break;
      case DT_UNKNOWN:
        break;
      default:
        type = DirEntry::Type::Other;
        break;
    }
    // The name is copied because the next `readdir` may overwrite the entry.
    entries.push_back(DirEntry{std::string(name), type});
  }
  // `readdir` promises no order. Bytes decide here, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::vector<std::string>, IoError> sorted_dir_entries(const std::filesystem::path& folder) {
  auto entries = typed_dir_entries(folder);
  if (!entries) return fail(std::move(entries).error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace marvek::session::layout
