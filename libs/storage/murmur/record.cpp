/*
 * Raises the sink's counter, encodes the record under that number and writes the frame out, so a
 * failed encoding or write still uses up its number.
 */
#include "storage/murmur/record.hpp"

#include "base/fd.hpp"

namespace marvek::storage::murmur {

Result<void, std::string> write_record(RecordSink& sink, const MurmurRecord& record) {
  ++sink.counter;
  auto frame = ipc::framing::encode_frame(sink.counter, record, kRecordFrameLimit);
  if (!frame) return fail(frame.error().message());
  if (auto written = write_all(sink.fd, *frame); !written) return fail(written.error().message());
  return {};
}

}  // namespace marvek::storage::murmur
