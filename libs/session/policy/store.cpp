/*
 * Keeps the per-server policy records in a JSON file, with a copy in each PolicyStore. record and
 * forget take the process-wide lock, read the file again, change those records, write them back if
 * needed and then replace the copy in the caller's store. load and lookup take no lock, and lookup
 * sees only the copy it is given. Servers are found by the key from lowercase_host_port, so every
 * access has to build it the same way.
 */
#include "session/policy/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/files.hpp"
#include "session/address.hpp"
#include "session/config/files.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::policy {

namespace {

// Held around every reload, change and save of a policy file in this process.
std::mutex& file_mutex() {
  // Created on first use, which C++ makes thread-safe. The mutex is not recursive, so code that
  // holds it must call write_records and not save, which would lock it again.
  static std::mutex mutex;
  return mutex;
}

IoError limits_error() {
  return IoError(IoErrorKind::Other, "the Marvek policy file exceeds its limits");
}

Result<PolicyRecords, IoError> read_records(const std::filesystem::path& path) {
  struct stat st {};
  // Normally the file is simply not there yet.
  if (::stat(path.c_str(), &st) != 0) return PolicyRecords{};
  // With its path: a file that cannot be read stops every connection, and the user must find it.
  auto bytes = files::read_limited(path, kPolicyFileLimit);
  if (!bytes) return fail(error_with_path(path, std::move(bytes).error()));
  auto records = parse_records(as_text(*bytes));
  if (!records) return fail(error_with_path(path, std::move(records).error()));
  return records;
}

Result<void, IoError> write_records(const std::filesystem::path& path,
                                    const PolicyRecords& records) {
  auto text = records_text(records);
  if (!text) return fail(IoError(IoErrorKind::InvalidData, text.error().message()));
  return files::write_atomic(path, as_bytes(*text));
}

}  // namespace

// Any broken limit rejects the whole text rather than trimming it. The limits are inclusive: 4,096
// records pass and 4,097 fail.
Result<PolicyRecords, IoError> parse_records(std::string_view text) {
  auto read = json::from_text<PolicyRecords>(text);
  if (!read) return fail(IoError(IoErrorKind::InvalidData, read.error().message()));
  if (read->size() > kMaxPolicyRecords) return fail(limits_error());
  for (const auto& [key, requirement] : *read) {
    if (requirement.capabilities.size() > kMaxCapabilities ||
        std::any_of(requirement.capabilities.begin(), requirement.capabilities.end(),
                    [](const std::string& name) { return name.size() > kMaxCapabilityBytes; })) {
      return fail(limits_error());
    }
  }
  return std::move(*read);
}

Result<std::string, JsonError> records_text(const PolicyRecords& records) {
  return json::to_text(records);
}

Result<PolicyStore, IoError> load(const std::filesystem::path& data_folder) {
  PolicyStore store;
  store.path = layout::join(data_folder, kPolicyFile);
  auto records = read_records(store.path);
  if (!records) return fail(std::move(records).error());
  store.records = std::move(*records);
  return store;
}

// An unknown server gives the empty requirement, which expects nothing of it.
Requirement lookup(const PolicyStore& store, std::string_view host, std::uint16_t port) {
  auto it = store.records.find(address::lowercase_host_port(host, port));
  return it == store.records.end() ? Requirement{} : it->second;
}

Result<bool, IoError> record(PolicyStore& store, std::string_view host, std::uint16_t port,
                             bool spoke, std::span<const std::string> capabilities) {
  const std::string key = address::lowercase_host_port(host, port);
  std::lock_guard lock(file_mutex());
  // Another store may have saved since this one was loaded: change what the file holds now.
  auto current = read_records(store.path);
  if (!current) return fail(std::move(current).error());
  PolicyRecords records = std::move(*current);
  // A full table refuses only new servers; one that already has a record can still gain
  // capabilities.
  if (!records.contains(key) && records.size() >= kMaxPolicyRecords) {
    return fail(IoError(IoErrorKind::Other, "too many Marvek policy records"));
  }
  Requirement& requirement = records[key];
  // Copied before the merge, to tell afterwards whether anything was added and the file needs
  // writing.
  const Requirement old = requirement;
  // A connection without the protocol never clears the flag.
  requirement.marvek = requirement.marvek || spoke;
  for (const std::string& name : capabilities) {
    // With 31 names stored and two new ones offered, the first is added and the second is left out
    // without an error.
    if (requirement.capabilities.size() >= kMaxCapabilities) break;
    requirement.capabilities.insert(name);
  }
  const bool changed = requirement != old;
  Result<void, IoError> saved;
  if (changed) saved = write_records(store.path, records);
  // Done before the save result is checked, so the caller's store shows the merged records even
  // when writing failed.
  store.records = std::move(records);
  if (!saved) return fail(std::move(saved).error());
  return changed;
}

Result<void, IoError> forget(PolicyStore& store, std::string_view host, std::uint16_t port) {
  const std::string key = address::lowercase_host_port(host, port);
  std::lock_guard lock(file_mutex());
  auto current = read_records(store.path);
  if (!current) return fail(std::move(current).error());
  PolicyRecords records = std::move(*current);
  Result<void, IoError> saved;
  // erase returns 0 for an unknown server; the file is then left untouched and the default result
  // reports success.
  if (records.erase(key) != 0) saved = write_records(store.path, records);
  store.records = std::move(records);
  return saved;
}

// Writes the store as it stands, without reading the file first, so it replaces whatever was saved
// there since the store was loaded.
Result<void, IoError> save(const PolicyStore& store) {
  std::lock_guard lock(file_mutex());
  return write_records(store.path, store.records);
}

}  // namespace marvek::session::policy
