/*
 * Encodes, decodes, creates and validates key packages. write_tbs produces the signed bytes for
 * encoding, signing and verifying alike, so the three cannot disagree on the layout, and
 * decode_key_package reads the same fields in the same order. Decoding checks only the structure;
 * version, suite, signatures and keys are left to validate_key_package, which must run before a
 * decoded package is relied on. Codec and suite errors are wrapped as TreeError on the way out.
 */
#include "mls/tree/key_package.hpp"

#include <optional>
#include <utility>

namespace marvek::mls {

namespace {

// Lets MARVEK_TRY_VOID return codec failures from functions that fail with TreeError. A field too
// long to encode therefore also reports Malformed.
Result<void, TreeError> lift(Result<void, CodecError> r) {
  if (!r) return fail(TreeError::malformed(r.error()));
  return {};
}

// KeyPackageTBS: everything but the signature.
Result<Bytes, TreeError> write_tbs(const KeyPackage& kp) {
  codec::Writer writer;
  writer.u16(kp.version);
  writer.u16(kp.cipher_suite);
  MARVEK_TRY_VOID(lift(writer.vector(kp.init_key)));
  MARVEK_TRY_VOID(lift(codec::write_leaf_node(writer, kp.leaf_node)));
  MARVEK_TRY_VOID(lift(codec::write_extensions(writer, kp.extensions)));
  return std::move(writer).take();
}

// The source writes straight into the SecretBytes, so no plain copy of the key is made here.
Result<SecretBytes, TreeError> draw_key(RandomSource& random, std::size_t size) {
  SecretBytes key(size);
  if (auto r = random.fill(key.mutable_view()); !r) return fail(TreeError::suite(r.error()));
  return key;
}

Result<Bytes, TreeError> public_of(const CipherSuite& suite, const SecretBytes& key) {
  auto public_key = suite.hpke_public_key(key.view());
  if (!public_key) return fail(TreeError::suite(public_key.error()));
  return std::move(*public_key);
}

}  // namespace

Result<Bytes, TreeError> encode_key_package(const KeyPackage& key_package) {
  Bytes out = MARVEK_TRY(write_tbs(key_package));
  codec::Writer signature;
  MARVEK_TRY_VOID(lift(signature.vector(key_package.signature)));
  // The signature goes last, with its own length prefix, after exactly the bytes it signs.
  out.insert(out.end(), signature.bytes().begin(), signature.bytes().end());
  return out;
}

Result<KeyPackage, TreeError> decode_key_package(ByteView input, const CredentialTypes& types) {
  codec::Reader reader(input);
  const auto field_error = [](CodecError e) { return TreeError::malformed(e); };
  KeyPackage kp;
  auto version = reader.u16("version");
  if (!version) return fail(field_error(version.error()));
  kp.version = *version;
  auto suite = reader.u16("cipher_suite");
  if (!suite) return fail(field_error(suite.error()));
  kp.cipher_suite = *suite;
  auto init_key = reader.vector("init_key");
  if (!init_key) return fail(field_error(init_key.error()));
  kp.init_key.assign(init_key->begin(), init_key->end());
  kp.leaf_node = MARVEK_TRY(codec::read_leaf_node(reader, types));
  auto extensions = codec::read_extensions(reader);
  if (!extensions) return fail(field_error(extensions.error()));
  kp.extensions = std::move(*extensions);
  auto signature = reader.vector("signature");
  if (!signature) return fail(field_error(signature.error()));
  kp.signature.assign(signature->begin(), signature->end());
  // Bytes left after the signature make the input malformed.
  MARVEK_TRY_VOID(lift(reader.finish()));
  return kp;
}

Result<KeyPackageBundle, TreeError> create_key_package(const CipherSuite& suite,
                                                       const KeyPackageParams& params,
                                                       ByteView signature_private_key,
                                                       RandomSource& random) {
  // Derived before any key is drawn, so a refused seed uses up no randomness.
  auto signature_key = suite.signature_key_from_seed(signature_private_key);
  if (!signature_key) return fail(TreeError::suite(signature_key.error()));
  // Braced initialisers run left to right, so the init key takes the first 32 bytes and the
  // encryption key the next 32. Swapping them would change every reproducible output.
  KeyPackageBundle bundle{{}, MARVEK_TRY(draw_key(random, 32)), MARVEK_TRY(draw_key(random, 32))};
  KeyPackage& kp = bundle.key_package;
  kp.cipher_suite = suite.id();
  kp.init_key = MARVEK_TRY(public_of(suite, bundle.init_private_key));
  LeafNode& leaf = kp.leaf_node;
  leaf.encryption_key = MARVEK_TRY(public_of(suite, bundle.encryption_private_key));
  leaf.signature_key = std::move(signature_key->public_key);
  leaf.credential = params.credential;
  leaf.capabilities = params.capabilities;
  leaf.source = LeafNodeSource::KeyPackage;
  leaf.lifetime = params.lifetime;
  leaf.extensions = params.leaf_extensions;
  kp.extensions = params.extensions;
  // The leaf must be complete before it is signed, and signed before write_tbs, because the key
  // package's signature covers the whole leaf node.
  MARVEK_TRY_VOID(sign_leaf_node(leaf, suite, signature_private_key));
  const Bytes tbs = MARVEK_TRY(write_tbs(kp));
  auto signature = suite.sign_with_label(signature_private_key, "KeyPackageTBS", tbs);
  if (!signature) return fail(TreeError::suite(signature.error()));
  kp.signature = std::move(*signature);
  return bundle;
}

Result<void, TreeError> validate_key_package(const KeyPackage& key_package,
                                             const CipherSuite& suite, std::uint64_t now,
                                             const ParallelRun& parallel) {
  if (key_package.version != kProtocolVersionMls10)
    return fail(TreeError::unsupported_version(key_package.version));
  if (key_package.cipher_suite != suite.id())
    return fail(TreeError::wrong_suite(suite.id(), key_package.cipher_suite));
  const auto leaf_check = [&] {
    return validate_leaf_node(key_package.leaf_node, suite, LeafNodeSource::KeyPackage, now);
  };
  const auto signature_check = [&]() -> Result<void, TreeError> {
    const Bytes tbs = MARVEK_TRY(write_tbs(key_package));
    // The key comes from the leaf node itself, so this shows only that the leaf's key holder
    // signed the package.
    if (!suite.verify_with_label(key_package.leaf_node.signature_key, "KeyPackageTBS", tbs,
                                 key_package.signature))
      return fail(TreeError::bad_key_package_signature());
    return {};
  };
  if (parallel) {
    // Both run to the end; the leaf's error still comes first.
    std::optional<Result<void, TreeError>> leaf, signature;
    // Each index writes its own optional, so the two calls share no result. The runner must finish
    // both before it returns, since both are dereferenced below and the lambda refers to locals.
    parallel(2, [&](std::size_t i) {
      if (i == 0) {
        leaf = leaf_check();
      } else {
        signature = signature_check();
      }
    });
    MARVEK_TRY_VOID(std::move(*leaf));
    MARVEK_TRY_VOID(std::move(*signature));
  } else {
    // Here a bad leaf returns at once and the second signature is not checked, yet the error
    // equals that of the parallel path.
    MARVEK_TRY_VOID(leaf_check());
    MARVEK_TRY_VOID(signature_check());
  }
  if (auto r = suite.check_hpke_public_key(key_package.init_key); !r)
    return fail(TreeError::suite(r.error()));
  // Reached only when both signatures verify and the suite accepts the init key, so a reused key
  // is the last error reported.
  if (key_package.init_key == key_package.leaf_node.encryption_key)
    return fail(TreeError::init_key_is_encryption_key());
  return {};
}

}  // namespace marvek::mls
