// The Murmur import reader on a damaged or hostile database file: every input is written to a
// file and imported; the run may fail with a text, but never crash, and every record it hands
// over must be one the stream can carry.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "storage/murmur/run.hpp"

using namespace marvek;
using namespace marvek::storage::murmur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz-murmur-" + std::to_string(::getpid()) + ".sqlite";
  // The file outlives each input; it goes when the run ends.
  static const bool cleanup = [] { return std::atexit([] { ::unlink(path.c_str()); }) == 0; }();
  (void)cleanup;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto check = [](const MurmurRecord& record) -> Result<void, std::string> {
    if (!ipc::framing::encode_frame(1, record, kRecordFrameLimit)) std::abort();
    return {};
  };
  // The users' batches arrive in their wire form: they must decode to such records.
  const Emit emit(check, [&](EncodedRecord& encoded) -> Result<void, std::string> {
    auto record = ipc::framing::from_bytes<MurmurRecord>(encoded.record_bytes());
    if (!record || !encoded.frame(1, kRecordFrameLimit)) std::abort();
    return check(*record);
  });
  (void)import_murmur(path, 1, emit);
  return 0;
}
