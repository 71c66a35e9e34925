#pragma once

// The file layer through which every profile file is read and written: bounded whole-file reads,
// atomic replacement, create-once writes, writes that happen only when the content changed, the
// process-wide save gate, private folders, flushing folders, and the no-replace rename and
// link-safe tree removal that moving files needs.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::files {

// Kind InvalidInput, "file name contained an unexpected NUL byte", for a path holding a NUL.
Result<void, IoError> check_name(const std::filesystem::path& path);

// Reads the whole file, never more than `limit` + 1 bytes. A file longer than the limit fails
// with kind Other and "configuration exceeds its size limit" (exactly the limit is accepted); the
// errors of opening and reading are the system's, so a missing file gives NotFound. Only a
// regular file is read (kind Other, "it is not a regular file"): the open never blocks, so a FIFO
// or a device at the path cannot stall the caller.
Result<Bytes, IoError> read_limited(const std::filesystem::path& path, std::size_t limit);

// Serialises all writes of the process and stops them once the program has begun to quit.
class SaveGate {
 public:
  // The gate that every writer of the process shares.
  static SaveGate& process();

  // The held gate, or kind Other "Marvek is quitting and saves no more files" once closed.
  Result<std::unique_lock<std::mutex>, IoError> enter();
  // Lets a write in progress finish; no write starts afterwards. The gate never reopens.
  void close();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// The process gate: held while a write runs, refused once close_save_gate has run.
inline Result<std::unique_lock<std::mutex>, IoError> save_gate() {
  return SaveGate::process().enter();
}
// Called once, after the program's main routine has returned.
inline void close_save_gate() { SaveGate::process().close(); }

// Replaces the file with exactly these bytes: writes them to a new file beside it (created
// exclusively, mode 0600), flushes that to disk, renames it over the target and flushes the
// folder, so that a reader sees the old or the new file and never a part, also after a crash.
// On failure the target is untouched and the temporary file removed.
Result<void, IoError> write_atomic(const std::filesystem::path& path, ByteView bytes,
                                   SaveGate& gate = SaveGate::process());

// Creates the file with these bytes, whole or not at all, only when no entry of that name exists;
// an existing file is left exactly as it was, and that counts as success.
Result<void, IoError> write_new(const std::filesystem::path& path, ByteView bytes,
                                SaveGate& gate = SaveGate::process());

// Whether the file holds exactly these bytes; any failure to read it counts as no.
bool holds_bytes(const std::filesystem::path& path, ByteView bytes);

// write_atomic unless the file already holds these bytes (then nothing is written, so the file's
// modification time stays).
Result<void, IoError> write_if_changed(const std::filesystem::path& path, ByteView bytes,
                                       SaveGate& gate = SaveGate::process());

// Writes `directory`/`file_name` unless it already holds these bytes, creating the directory as a
// private folder first. A missing file is not created to hold just "{}".
Result<void, IoError> save_data_file(const std::filesystem::path& directory,
                                     std::string_view file_name, ByteView bytes,
                                     SaveGate& gate = SaveGate::process());

// The temporary file that write_atomic uses for `path`: its extension replaced by `token` and
// ".tmp" ("settings.json" becomes "settings.<token>.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path, std::string_view token);

// A fresh random version-4 UUID in its lower-case hyphenated form (36 characters).
Result<std::string, IoError> random_uuid();

// Creates the folder and its missing parents, each with mode 0700 before the umask, then sets the
// folder's own mode to 0700 (also when it existed). Parents that existed keep their modes.
Result<void, IoError> ensure_private_dir(const std::filesystem::path& folder);

// Flushes a folder, or the folder that holds `path` (when it names one), to stable storage.
Result<void, IoError> sync_dir(const std::filesystem::path& folder);
Result<void, IoError> sync_parent(const std::filesystem::path& path);

// Renames without ever replacing an existing destination (kind AlreadyExists when one is there).
// Where the file system refuses the no-replace flag, the destination is looked up first and a
// plain rename follows, which leaves only a short window.
Result<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Removes the entry at `path`: a symbolic link or a file itself, a folder with everything in it.
// Symbolic links inside are removed, never followed. The first error is returned, but the
// removal goes on with the other entries.
Result<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace marvek::files
