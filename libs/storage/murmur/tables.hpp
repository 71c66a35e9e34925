#pragma once

// The readers of the Murmur tables, run in the import's fixed order; each table is read whole,
// then sent as its list record.

#include "base/result.hpp"
#include "storage/murmur/context.hpp"
#include "storage/murmur/run.hpp"
#include "storage/murmur/schema.hpp"

namespace marvek::storage::murmur {

// Standard Base64 with padding of `bytes`, into `out` (textures).
void base64_into(std::string_view bytes, std::string& out);

Result<void, std::string> read_tables(ImportContext& context, const MurmurSchema& schema,
                                      const Catalogue& catalogue);

}  // namespace marvek::storage::murmur
