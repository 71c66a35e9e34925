// Feeds arbitrary bytes to the MLS decoders, chosen by the first byte (mod 7): 0 a vector of
// vectors, 1 a sequence of optional vectors, 2 fixed integers and one vector, 3 a key package
// (with credential type 0xF4E1 registered), 4 a ratchet tree (then its hashes and parent-hash
// check under suite 0x004F), 5 an MLSMessage (then opened in a fixed epoch), 6 the decrypted
// content of a private message (its content type from the next byte). What decodes must encode
// back to exactly the bytes it was read from, since every length has one encoding.
#include <cstdlib>
#include <optional>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/message.hpp"
#include "mls/framing/protection.hpp"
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

// A fresh epoch of four members whose keys are all one fixed key, so that each input is judged
// alone: whatever it holds, the framer must answer with an error or content.
EpochFramer fuzz_epoch() {
  GroupContext context;
  context.cipher_suite = kSuiteXWingAes128Sha256Ed25519;
  context.group_id = Bytes{'g'};
  context.epoch = 1;
  context.tree_hash = Bytes(32, 1);
  context.confirmed_transcript_hash = Bytes(32, 2);
  auto made = EpochFramer::create(
      *find_suite(kSuiteXWingAes128Sha256Ed25519).value(), context, 4,
      {SecretBytes(Bytes(32, 3)), SecretBytes(Bytes(32, 4)), SecretBytes(Bytes(32, 5))}, {});
  require(made.has_value());
  return std::move(*made);
}

void mls_message(ByteView in) {
  const CredentialTypes types{{0xF4E1}};
  const auto message = decode_mls_message(in, types);
  if (!message) return;
  const auto again = encode_mls_message(*message);
  require(again.has_value() && Bytes(in.begin(), in.end()) == *again);
  const Bytes key(32, 6);
  EpochFramer framer = fuzz_epoch();
  (void)framer.open(*message, [&](const Sender&) { return std::optional<Bytes>(key); });
}

void private_content(ByteView in) {
  if (in.empty()) return;
  const auto type = static_cast<ContentType>(in[0] % 3 + 1);
  const ByteView rest = in.subspan(1);
  codec::Reader reader(rest);
  const CredentialTypes types{{0xF4E1}};
  const auto body = codec::read_content_body(reader, type, types);
  if (!body) return;
  const auto auth = codec::read_auth_data(reader, type);
  if (!auth || !reader.finish()) return;
  codec::Writer writer;
  require(codec::write_content_body(writer, type, *body).has_value());
  require(codec::write_auth_data(writer, *auth, type).has_value());
  require(Bytes(rest.begin(), rest.end()) == writer.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0] % 7) {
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
    case 4:
      ratchet_tree(in);
      break;
    case 5:
      mls_message(in);
      break;
    default:
      private_content(in);
      break;
  }
  return 0;
}
