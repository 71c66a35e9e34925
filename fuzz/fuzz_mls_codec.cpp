// Feeds arbitrary bytes to the MLS decoders, chosen by the first byte (mod 5): 0 a vector of
// vectors, 1 a sequence of optional vectors, 2 fixed integers and one vector, 3 a key package
// (with credential type 0xF4E1 registered), 4 a ratchet tree (then its hashes and parent-hash
// check under suite 0x004F). What decodes must encode back to exactly the bytes
// it was read from, since every length has one encoding.
#include <cstdlib>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/tree/key_package.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace {

using namespace marvek;
using namespace marvek::mls;

void require(bool condition) {
  if (!condition) std::abort();
}

void vector_of_vectors(ByteView in) {
  codec::Reader reader(in);
  const auto list =
      codec::read_list(reader, "list", [](codec::Reader& r) { return r.vector("item"); });
  if (!list || !reader.finish()) return;
  codec::Writer writer;
  require(writer
              .nested([&](codec::Writer& inner) -> Result<void, CodecError> {
                for (const auto& item : *list) MARVEK_TRY_VOID(inner.vector(item));
                return {};
              })
              .has_value());
  require(Bytes(in.begin(), in.end()) == writer.bytes());
}

void optional_vectors(ByteView in) {
  codec::Reader reader(in);
  codec::Writer writer;
  while (!reader.empty()) {
    const auto present = reader.optional("value");
    if (!present) return;
    writer.optional(*present);
    if (!*present) continue;
    const auto bytes = reader.vector("value");
    if (!bytes) return;
    require(writer.vector(*bytes).has_value());
  }
  require(Bytes(in.begin(), in.end()) == writer.bytes());
}

void integers(ByteView in) {
  codec::Reader reader(in);
  const auto a = reader.u8("a");
  const auto b = reader.u16("b");
  const auto c = reader.u32("c");
  const auto d = reader.u64("d");
  const auto e = reader.vector("e");
  if (!a || !b || !c || !d || !e || !reader.finish()) return;
  codec::Writer writer;
  writer.u8(*a);
  writer.u16(*b);
  writer.u32(*c);
  writer.u64(*d);
  require(writer.vector(*e).has_value());
  require(Bytes(in.begin(), in.end()) == writer.bytes());
}

void key_package(ByteView in) {
  const CredentialTypes types{{0xF4E1}};
  const auto kp = decode_key_package(in, types);
  if (!kp) return;
  const auto again = encode_key_package(*kp);
  require(again.has_value() && Bytes(in.begin(), in.end()) == *again);
}

void ratchet_tree(ByteView in) {
  const auto tree = RatchetTree::decode(in);
  if (!tree) return;
  const auto again = tree->encode();
  require(again.has_value() && Bytes(in.begin(), in.end()) == *again);
  const CipherSuite& suite = *find_suite(kSuiteXWingAes128Sha256Ed25519).value();
  (void)tree->tree_hash(suite);
  (void)tree->verify_parent_hashes(suite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      vector_of_vectors(in);
      break;
    case 1:
      optional_vectors(in);
      break;
    case 2:
      integers(in);
      break;
    case 3:
      key_package(in);
      break;
    default:
      ratchet_tree(in);
      break;
  }
  return 0;
}
