#pragma once

// The server policy file "marvek-policy.json" in the data folder: one security record per voice
// server, trusted on first use. Once a server has spoken the marvek protocol or offered a
// capability, later connections expect it again, so a server that silently downgrades is
// refused; records only grow until the user resets them.
//
// Every change reloads the file, applies itself to what is there and saves, all under one
// process-wide lock, so two stores loaded at the same time never drop each other's records.

#include <boost/describe.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace marvek::session::policy {

inline constexpr std::string_view kPolicyFile = "marvek-policy.json";
inline constexpr std::size_t kPolicyFileLimit = 1'048'576;
inline constexpr std::size_t kMaxPolicyRecords = 4096;
inline constexpr std::size_t kMaxCapabilities = 32;
inline constexpr std::size_t kMaxCapabilityBytes = 64;

// What one server has shown: whether it spoke the marvek protocol, and the capabilities its hello
// offered.
struct Requirement {
  bool marvek = false;
  std::set<std::string> capabilities;
  friend bool operator==(const Requirement&, const Requirement&) = default;
};
BOOST_DESCRIBE_STRUCT(Requirement, (), (marvek, capabilities))
constexpr auto json_record_options(const Requirement*) {
  // Files of the older product name the flag "marvuke".
  return json::record<Requirement>(json::field(&Requirement::marvek).aliased("marvuke").require());
}

// By server key (session::address::lowercase_host_port), in byte order.
using PolicyRecords = std::map<std::string, Requirement>;

// The loaded file. Callers load a fresh store for each use.
struct PolicyStore {
  std::filesystem::path path;
  PolicyRecords records;
};

// The records in a file's text, with the file's limits checked: at most 4,096 records, 32
// capabilities per record and 64 bytes per capability.
Result<PolicyRecords, IoError> parse_records(std::string_view text);

// The written form: indented, keys in byte order, capabilities sorted.
Result<std::string, JsonError> records_text(const PolicyRecords& records);

// The store of the data folder; a file that is not there gives an empty store.
Result<PolicyStore, IoError> load(const std::filesystem::path& data_folder);

// A copy of the server's record, or the empty requirement.
Requirement lookup(const PolicyStore& store, std::string_view host, std::uint16_t port);

// Merges what the server has shown into its record (the flag is OR-ed, capabilities are added
// while the record holds fewer than 32) and saves when the record changed. Returns whether it
// changed. A new server when 4,096 records exist fails with "too many Marvek policy records".
Result<bool, IoError> record(PolicyStore& store, std::string_view host, std::uint16_t port,
                             bool spoke, std::span<const std::string> capabilities);

// Removes the server's record and saves, when there was one.
Result<void, IoError> forget(PolicyStore& store, std::string_view host, std::uint16_t port);

// Writes the whole store to its path.
Result<void, IoError> save(const PolicyStore& store);

}  // namespace marvek::session::policy
