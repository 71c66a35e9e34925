#pragma once

// The blocking file jobs of the desktop: each takes its inputs by value, runs once on the
// runtime's blocking pool and hands back one result. None keeps state or takes a lock.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::desktop {

namespace services {

// 8 MiB: the largest file an attachment is read from.
inline constexpr std::size_t kAttachmentReadLimit = 8'388'608;

// The whole file, or "cannot read it: {}" / "it is larger than 8 MB". Only a regular file is
// read, and opening never blocks (a FIFO fails at once).
Result<Bytes, std::string> read_limited_file(std::filesystem::path path);

// Always "this installation does not update itself": this build has no self-update.
template <class Update>
std::string install_update_job(Update update) {
  (void)update;
  return "this installation does not update itself";
}

}  // namespace services

namespace attachments {

// Staged files older than this are pruned by the next write.
inline constexpr std::chrono::seconds kStagedFileAge{90'000};
// The folder that holds nothing but staged files.
inline constexpr std::string_view kStagingFolder = "offers";

// Whether `name` is a staged file's name, "{process id}-{attachment id}".
bool is_staged_name(std::string_view name);

// Writes the bytes to the staging file (its folder created private first, the file 0600 and never
// through a link), then prunes staged files last modified before `now` minus 25 hours. Only
// regular files with a staged name inside a folder named "offers" are pruned; links and other
// entries are left alone. Failures: "no staging folder", "cannot write {}: {}".
Result<void, std::string> write_staged_file(std::filesystem::path path, Bytes bytes,
                                            std::chrono::system_clock::time_point now);
Result<void, std::string> write_staged_file(std::filesystem::path path, Bytes bytes);

}  // namespace attachments

namespace transfer {

// Puts a received file at the chosen path without ever replacing what is there: a no-replace
// rename, else (across file systems) a copy into an exclusively created file, flushed, after
// which the source is removed. A failed copy removes its partial destination; an existing
// destination stays and gives AlreadyExists.
Result<void, IoError> move_into_place(std::filesystem::path source,
                                      std::filesystem::path destination);

}  // namespace transfer

}  // namespace marvek::desktop
