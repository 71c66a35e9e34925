#pragma once

// The Murmur import run: the checks that decide whether the file is a Murmur database the reader
// can trust, the choice of schema generation and virtual server, then the table readers in a
// fixed order, ending with Done. Every error ends the run with one text; the caller writes it as
// the Failed record.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/result.hpp"
#include "storage/murmur/stream.hpp"

namespace marvek::storage::murmur {

// Every table of the file with its column names, and the tables with hidden or generated columns.
struct Catalogue {
  std::map<std::string, std::set<std::string>, std::less<>> columns;
  std::set<std::string, std::less<>> hidden;

  bool has_table(std::string_view table) const { return columns.contains(table); }
  bool has_column(std::string_view table, std::string_view column) const {
    const auto it = columns.find(table);
    return it != columns.end() && it->second.contains(std::string(column));
  }
};

Result<void, std::string> import_murmur(const std::filesystem::path& path, std::int64_t server_id,
                                        const Emit& emit);

}  // namespace marvek::storage::murmur
