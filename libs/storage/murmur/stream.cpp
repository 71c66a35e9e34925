#include "storage/murmur/stream.hpp"

#include <type_traits>

#include "base/fd.hpp"

namespace marvek::storage::murmur {

Result<void, std::string> RecordSink::emit(const MurmurRecord& record) {
  ++counter_;
  auto frame = ipc::framing::encode_frame(counter_, record, kRecordFrameLimit);
  if (!frame) return fail(frame.error().message());
  if (auto written = write_all(fd_, *frame); !written) return fail(written.error().message());
  return {};
}

namespace {

template <class T>
struct is_list_record : std::false_type {};
template <class Element, int Tag>
struct is_list_record<ListRecord<Element, Tag>> : std::true_type {};

template <class List>
Result<void, std::string> emit_list(const Emit& emit, List list) {
  ListBatches<List> batches;
  for (auto& item : list.items) batches.push(std::move(item));
  list.items = {};
  return std::move(batches).emit(emit);
}

}  // namespace

Result<void, std::string> emit_batched(const Emit& emit, MurmurRecord record) {
  return std::visit(
      [&](auto& kind) -> Result<void, std::string> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (is_list_record<K>::value) {
          return emit_list(emit, std::move(kind));
        } else {
          return emit(MurmurRecord{std::move(kind)});
        }
      },
      record.kind);
}

}  // namespace marvek::storage::murmur
