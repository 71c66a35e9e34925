#pragma once

// Where groups and key packages live between operations: a key-value store of byte strings, and
// the in-memory one that is exported and imported whole as a snapshot (u32 count, then each key
// and value behind a u32 length, keys ascending; at most 1,000,000 entries of at most 16 MiB).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/group/error.hpp"

namespace marvek::mls {

inline constexpr std::uint32_t kMaxSnapshotEntries = 1'000'000;
inline constexpr std::uint32_t kMaxSnapshotField = 16 * 1024 * 1024;

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<Bytes> get(ByteView key) const = 0;
  virtual void put(ByteView key, Bytes value) = 0;
  virtual void erase(ByteView key) = 0;
};

// Values hold group secrets: each is wiped when it is overwritten, erased or dropped.
class MemoryStore final : public KeyValueStore {
 public:
  MemoryStore() = default;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  ~MemoryStore() override;

  std::optional<Bytes> get(ByteView key) const override;
  void put(ByteView key, Bytes value) override;
  void erase(ByteView key) override;
  std::size_t size() const;

  // The snapshot of every entry; the limits are the reader's, so a store beyond them writes a
  // snapshot that does not import.
  Bytes export_snapshot() const;
  // Replaces the content with a snapshot's (a later entry wins over an earlier one of the same
  // key); CorruptState for a malformed one, which changes nothing.
  Result<void, GroupError> import_snapshot(ByteView snapshot);

 private:
  mutable std::shared_mutex mutex_;
  std::map<Bytes, Bytes> entries_;
};

}  // namespace marvek::mls
