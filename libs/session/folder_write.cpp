#include "session/folder_write.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "session/layout.hpp"

namespace marvek::session::config {

namespace {

// mkdir -p with every created folder at 0700 (before the umask).
Result<void, IoError> create_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(IoError::last_os_error());
    }
  }
  if (::chmod(folder.c_str(), 0700) != 0) return fail(IoError::last_os_error());
  return {};
}

}  // namespace

Result<void, IoError> write_into_folder(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view bytes, files::SaveGate& gate) {
  const std::filesystem::path path = layout::join(folder, name);
  auto present = files::read_limited(path, bytes.size());
  if (present) {
    if (std::equal(present->begin(), present->end(), bytes.begin(), bytes.end())) return {};
  } else if (present.error().kind() == IoErrorKind::NotFound && bytes == "{}") {
    return {};
  }
  MARVEK_TRY_VOID(create_folders(folder));
  return files::write_atomic(path, as_bytes(bytes), gate);
}

}  // namespace marvek::session::config
