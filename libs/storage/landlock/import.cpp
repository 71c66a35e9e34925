#include "storage/landlock/import.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "storage/murmur/run.hpp"

namespace marvek::storage::landlock {

namespace {

// The frame codec refuses text that is not UTF-8, and an error text can quote bytes of the file
// (the path, names from its schema in SQLite's messages): without this the run would end without
// its Failed record.
std::string failed_text(std::string_view text) { return unicode::to_valid_utf8(text); }

}  // namespace

std::string refusal_text(const Result<Confinement, LandlockError>& confinement) {
  const std::string detail =
      confinement
          ? fmt::format("not fully confined (Landlock {}); Linux 6.12 or later is required",
                        confinement->state.text())
          : fmt::format("not confined (Landlock failed: {})", confinement.error().message());
  return fmt::format(
      "reader: {}, so the file was not read. Run the import on Linux 6.12 or later with Landlock "
      "enabled (on another machine, for example), then copy the resulting database or state here",
      detail);
}

Result<void, std::string> confine_and_import(const std::filesystem::path& path,
                                             std::int64_t server_id, int output_fd, Kernel& kernel,
                                             const Reader& reader) {
  murmur::RecordSink sink(output_fd);
  const murmur::Emit emit = sink.callable();
  const auto confinement = confine_to_reading(path, kernel);
  if (!confinement || confinement->enforcement != Enforcement::Fully) {
    std::string refusal = refusal_text(confinement);
    (void)emit(murmur::MurmurRecord{murmur::Failed{failed_text(refusal)}});
    return fail(std::move(refusal));
  }
  (void)emit(murmur::MurmurRecord{murmur::Notes{{std::string(kConfinedNotice)}}});
  auto read = reader ? reader(path, server_id, emit) : murmur::import_murmur(path, server_id, emit);
  if (!read) {
    (void)emit(murmur::MurmurRecord{murmur::Failed{failed_text(read.error())}});
    return fail(std::move(read).error());
  }
  return {};
}

}  // namespace marvek::storage::landlock
