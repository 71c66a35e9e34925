// Decodes arbitrary bytes as a worker frame payload of a record with every kind of field, and
// checks that what decodes re-encodes to the same bytes.
#include <cstdlib>

#include "ipc/framing.hpp"

namespace {

using namespace marvek::ipc::framing;

enum class Colour : std::uint8_t { Red, Green, Blue };
BOOST_DESCRIBE_ENUM(Colour, Red, Green, Blue)

struct Inner {
  std::int32_t delta = 0;
  std::optional<std::string> label;
  std::array<std::uint8_t, 4> tag{};
};
BOOST_DESCRIBE_STRUCT(Inner, (), (delta, label, tag))

struct Empty {};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

struct Record {
  std::uint16_t a = 0;
  std::uint64_t b = 0;
  bool flag = false;
  double ratio = 0;
  marvek::Bytes blob;
  std::vector<Inner> items;
  std::map<std::string, Colour> colours;
  std::variant<Empty, Inner, std::uint32_t> choice;
};
BOOST_DESCRIBE_STRUCT(Record, (), (a, b, flag, ratio, blob, items, colours, choice))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decode_frame<Record>(marvek::ByteView(data, size));
  if (!decoded) return 0;
  auto frame = encode_frame(decoded->request_id, decoded->message, size + 16);
  if (!frame) std::abort();
  // Longer-than-shortest varints decode, so compare after one more round trip.
  auto again = decode_frame<Record>(marvek::ByteView(*frame).subspan(kPrefixSize));
  if (!again) std::abort();
  auto frame2 = encode_frame(again->request_id, again->message, size + 16);
  if (!frame2 || *frame2 != *frame) std::abort();
  return 0;
}
