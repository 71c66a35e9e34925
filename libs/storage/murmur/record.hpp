#pragma once

// The records of a Murmur import, written one per worker frame on standard output with request
// ids 1, 2, 3, ... in the order written. Only the kinds that exist so far are here; each keeps
// its index of the import's record vocabulary on the wire.

#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::storage::murmur {

inline constexpr std::size_t kRecordFrameLimit = ipc::framing::limits::kHistory;

// Diagnostic lines, one line each.
struct Notes {
  std::vector<std::string> lines;
  friend bool operator==(const Notes&, const Notes&) = default;
};
BOOST_DESCRIBE_STRUCT(Notes, (), (lines))

// Why the import stopped.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (text))

struct MurmurRecord {
  std::variant<Notes, Failed> kind;
  friend bool operator==(const MurmurRecord&, const MurmurRecord&) = default;
};

inline constexpr std::uint64_t kNotesIndex = 9;
inline constexpr std::uint64_t kFailedIndex = 11;

// Where records go: the frame counter of the import (0 before the first frame) and the output
// descriptor, which nothing else writes to during the import.
struct RecordSink {
  int fd = -1;
  std::uint64_t counter = 0;
};

// Writes the record as the next frame; the error is the frame error's text.
Result<void, std::string> write_record(RecordSink& sink, const MurmurRecord& record);

}  // namespace marvek::storage::murmur

namespace marvek::ipc::framing {

template <>
struct Codec<storage::murmur::MurmurRecord> {
  using R = storage::murmur::MurmurRecord;
  static std::uint64_t index(const R& r) {
    return r.kind.index() == 0 ? storage::murmur::kNotesIndex : storage::murmur::kFailedIndex;
  }
  static std::size_t size(const R& r) {
    return varint_size(index(r)) +
           std::visit([](const auto& k) { return encoded_size(k); }, r.kind);
  }
  static Status encode(Encoder& e, const R& r) {
    if (auto s = e.put_varint(index(r)); !s) return s;
    return std::visit([&](const auto& k) { return framing::encode(e, k); }, r.kind);
  }
  static Status decode(Decoder& d, R& r) {
    std::uint64_t kind = 0;
    if (auto s = d.get_varint<32>(kind); !s) return s;
    if (kind == storage::murmur::kNotesIndex) {
      return framing::decode(d, r.kind.emplace<storage::murmur::Notes>());
    }
    if (kind == storage::murmur::kFailedIndex) {
      return framing::decode(d, r.kind.emplace<storage::murmur::Failed>());
    }
    return fail(CodecFailure::Custom);
  }
};

}  // namespace marvek::ipc::framing
