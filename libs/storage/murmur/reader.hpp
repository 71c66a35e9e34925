#pragma once

// The Murmur database reader of import mode. It runs confined to reading the one file, so SQLite
// opens it as an unchanging file (no journal, WAL index or lock files) and keeps temporary data in
// memory. Only the opening is built so far: the reader checks that the file opens as a SQLite
// database, reports what it found in one Notes record and fails the import as not built.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "storage/murmur/stream.hpp"

namespace marvek::storage::murmur {

Result<void, std::string> read_murmur_database(const std::filesystem::path& path,
                                               std::int64_t server_id, const Emit& emit);

}  // namespace marvek::storage::murmur
