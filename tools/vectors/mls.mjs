// MLS cipher-suite vectors from ts-mls's exported primitives, for suites 0x0001 (ts-mls's own
// X25519/AES-128-GCM/SHA-256/Ed25519) and 0x004F, which ts-mls does not define with our
// algorithms: it is registered here from X-Wing (@hpke/hybridkem-x-wing), AES-128-GCM and
// HKDF-SHA256 (@hpke/core, through ts-mls's own HPKE wrapper), SHA-256 (WebCrypto, as ts-mls
// hashes) and Ed25519 (@noble/curves). The script refuses to write anything unless a key package
// made with that registration encodes, decodes and verifies in ts-mls.
import { ed25519 } from '@noble/curves/ed25519.js';
import {
  defaultCapabilities,
  defaultLifetime,
  generateKeyPackage,
  getCiphersuiteFromName,
  getCiphersuiteImpl,
} from 'ts-mls';
import {
  decodeKeyPackage,
  encodeKeyPackage,
  makeKeyPackageRef,
  verifyKeyPackage,
} from 'ts-mls/keyPackage.js';
import { verifyLeafNodeSignatureKeyPackage } from 'ts-mls/leafNode.js';
import { createCommit, createGroup, emptyPskIndex } from 'ts-mls';
import { encodeRatchetTree } from 'ts-mls/ratchetTree.js';
import { treeHashRoot } from 'ts-mls/treeHash.js';
import { verifyParentHashes } from 'ts-mls/parentHash.js';
import { initializeEpoch, mlsExporter } from 'ts-mls/keySchedule.js';
import { encodeGroupContext } from 'ts-mls/groupContext.js';
import { createSecretTree, deriveKey, deriveNonce, ratchetUntil } from 'ts-mls/secretTree.js';
import { readFileSync } from 'node:fs';
import { deriveSecret, expandWithLabel } from 'ts-mls/crypto/kdf.js';
import { signWithLabel, verifyWithLabel } from 'ts-mls/crypto/signature.js';
import { decryptWithLabel, encryptWithLabel } from 'ts-mls/crypto/hpke.js';
import { refhash } from 'ts-mls/crypto/hash.js';
import { makeHpke } from 'ts-mls/crypto/implementation/default/makeHpke.js';
import { makeKdf, makeKdfImpl } from 'ts-mls/crypto/implementation/default/makeKdfImpl.js';
import { makeHashImpl } from 'ts-mls/crypto/implementation/default/makeHashImpl.js';
import { defaultRng } from 'ts-mls/crypto/implementation/default/rng.js';
import { ascii, check, hex, messageField, pattern, seedBytes, writeVectors } from './common.mjs';

// ts-mls's name for code point 0x004F; only the number goes on the wire, the algorithms are ours.
const NAME_004F = 'MLS_256_MLKEM768_AES256GCM_SHA384_Ed25519';

async function registerXWingSuite() {
  const nobleEd25519 = {
    async sign(signKey, message) {
      return ed25519.sign(message, signKey);
    },
    async verify(publicKey, message, signature) {
      try {
        return ed25519.verify(signature, message, publicKey);
      } catch {
        return false;
      }
    },
    async keygen() {
      const signKey = ed25519.utils.randomSecretKey();
      return { signKey, publicKey: ed25519.getPublicKey(signKey) };
    },
  };
  return {
    kdf: makeKdfImpl(makeKdf('HKDF-SHA256')),
    hash: makeHashImpl(crypto.subtle, 'SHA-256'),
    signature: nobleEd25519,
    hpke: await makeHpke({ kem: 'X-Wing', kdf: 'HKDF-SHA256', aead: 'AES128GCM' }),
    rng: defaultRng,
    name: NAME_004F,
  };
}

// The registration must carry a key package of ts-mls's own through its codec and checks.
async function checkRegistration(impl) {
  const credential = { credentialType: 'basic', identity: ascii('registration check') };
  const { publicPackage } = await generateKeyPackage(
    credential,
    defaultCapabilities(),
    defaultLifetime,
    [],
    impl,
  );
  const encoded = encodeKeyPackage(publicPackage);
  check(encoded[2] === 0x00 && encoded[3] === 0x4f, 'key package cipher suite is 0x004F');
  const decoded = decodeKeyPackage(encoded, 0);
  check(decoded !== undefined, 'registered key package decodes');
  const [again] = decoded;
  check(hex(encodeKeyPackage(again)) === hex(encoded), 'registered key package re-encodes');
  check(await verifyKeyPackage(again, impl.signature), 'registered key package verifies');
  const ref = await makeKeyPackageRef(again, impl.hash);
  check(ref.length === 32, 'registered key package reference');
  check(
    hex(await impl.hpke.exportPublicKey(await impl.hpke.importPublicKey(again.initKey))) ===
      hex(again.initKey),
    'registered init key round-trips',
  );
}

const suites = [
  { id: 0x0001, impl: await getCiphersuiteImpl(getCiphersuiteFromName('MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519')) },
  { id: 0x004f, impl: await registerXWingSuite() },
];
await checkRegistration(suites[1].impl);

const suiteField = (id) => id.toString(16).padStart(4, '0');
const lines = [];

for (const { id, impl } of suites) {
  const s = suiteField(id);
  // ExpandWithLabel and DeriveSecret over the labels the key schedule and secret tree use.
  const expandCases = [
    ['epoch', Uint8Array.of(), 32],
    ['sender data', seedBytes(3, 40), 16],
    ['key', pattern(300), 12],
    ['exporter', ascii('context'), 100],
  ];
  for (const [i, [label, context, length]] of expandCases.entries()) {
    const secret = seedBytes(10 + i, 32);
    const out = await expandWithLabel(secret, label, context, length, impl.kdf);
    lines.push(`expand ${s} ${hex(secret)} ${hex(ascii(label))} ${messageField(context, context.length > 100)} ${length} ${hex(out)}`);
  }
  for (const [i, label] of ['init', 'confirm', 'membership', 'external'].entries()) {
    const secret = seedBytes(20 + i, 32);
    const out = await deriveSecret(secret, label, impl.kdf);
    lines.push(`derive ${s} ${hex(secret)} ${hex(ascii(label))} ${hex(out)}`);
  }
  // SignWithLabel: Ed25519 is deterministic, so ours must give the same bytes.
  for (const [i, [label, content]] of [
    ['LeafNodeTBS', seedBytes(30, 70)],
    ['KeyPackageTBS', pattern(1000)],
    ['FramedContentTBS', Uint8Array.of()],
  ].entries()) {
    const seed = seedBytes(40 + i, 32);
    const pub = ed25519.getPublicKey(seed);
    const sig = await signWithLabel(seed, label, content, impl.signature);
    check(await verifyWithLabel(pub, label, content, sig, impl.signature), 'signature verifies');
    lines.push(`sign ${s} ${hex(seed)} ${hex(pub)} ${hex(ascii(label))} ${messageField(content, content.length > 100)} ${hex(sig)}`);
  }
  // EncryptWithLabel from a derived key pair; the ciphertexts are random, so ours must open them.
  for (const [i, [label, context, plaintext]] of [
    ['UpdatePathNode', seedBytes(50, 33), seedBytes(51, 32)],
    ['Welcome', Uint8Array.of(), pattern(500)],
  ].entries()) {
    const { privateKey, publicKey } = await impl.hpke.deriveKeyPair(seedBytes(60 + i, 32));
    const priv = await impl.hpke.exportPrivateKey(privateKey);
    const pub = await impl.hpke.exportPublicKey(publicKey);
    const { ct, enc } = await encryptWithLabel(publicKey, label, context, plaintext, impl.hpke);
    const back = await decryptWithLabel(privateKey, label, context, enc, ct, impl.hpke);
    check(hex(back) === hex(plaintext), 'EncryptWithLabel round-trips');
    lines.push(`encrypt ${s} ${hex(priv)} ${hex(pub)} ${hex(ascii(label))} ${messageField(context, false)} ${messageField(plaintext, plaintext.length > 100)} ${hex(enc)} ${hex(ct)}`);
  }
  // RefHash and the key-package reference over arbitrary bytes.
  for (const [label, value] of [
    ['MLS 1.0 Proposal Reference', seedBytes(70, 90)],
    ['MLS 1.0 KeyPackage Reference', pattern(2000)],
  ]) {
    const out = await refhash(label, value, impl.hash);
    lines.push(`refhash ${s} ${hex(ascii(label))} ${messageField(value, value.length > 100)} ${hex(out)}`);
  }
}

// Key packages of ts-mls's own for both suites, which ours must decode, validate and re-encode.
for (const { id, impl } of suites) {
  const credential = { credentialType: 'basic', identity: ascii(`member of ${suiteField(id)}`) };
  const { publicPackage } = await generateKeyPackage(credential, defaultCapabilities(), defaultLifetime, [], impl);
  lines.push(`keypackage ${suiteField(id)} ${hex(encodeKeyPackage(publicPackage))}`);
}

// Ratchet trees of ts-mls groups with 1, 2, 5 and 16 leaves: the creator adds everyone in one
// commit (its path fills the parents, the others stay unmerged), then removes some members in a
// second commit, which leaves blank leaves and blanks their paths.
async function groupTree(impl, leaves, removed) {
  const member = async (name) =>
    generateKeyPackage({ credentialType: 'basic', identity: ascii(name) }, defaultCapabilities(), defaultLifetime, [], impl);
  const alice = await member('alice');
  let state = await createGroup(ascii('tree group'), alice.publicPackage, alice.privatePackage, [], impl);
  if (leaves > 1) {
    const adds = [];
    for (let i = 1; i < leaves; i++) adds.push({ proposalType: 'add', add: { keyPackage: (await member(`member ${i}`)).publicPackage } });
    state = (await createCommit({ state, cipherSuite: impl, pskIndex: emptyPskIndex }, { extraProposals: adds })).newState;
  }
  if (removed.length > 0) {
    const removes = removed.map((leaf) => ({ proposalType: 'remove', remove: { removed: leaf } }));
    state = (await createCommit({ state, cipherSuite: impl, pskIndex: emptyPskIndex }, { extraProposals: removes })).newState;
  }
  check(await verifyParentHashes(state.ratchetTree, impl.hash), 'ts-mls tree parent hashes');
  return { encoded: encodeRatchetTree(state.ratchetTree), hash: await treeHashRoot(state.ratchetTree, impl.hash) };
}
for (const { id, impl } of suites) {
  for (const [leaves, removed] of [[1, []], [2, []], [5, [3]], [16, [4, 9, 15]]]) {
    const { encoded, hash } = await groupTree(impl, leaves, removed);
    lines.push(`tree ${suiteField(id)} ${leaves} ${hex(hash)} ${hex(encoded)}`);
  }
}

// The key schedule from a fixed init secret and commit secret (no PSKs: a zero psk_secret), the
// exporter, and the secret tree's keys and nonces at generations 0, 1, 5 and 1,000.
for (const { id, impl } of suites) {
  const s = suiteField(id);
  const context = {
    version: 'mls10',
    cipherSuite: id === 1 ? 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519' : NAME_004F,
    groupId: ascii('schedule group'),
    epoch: 7n,
    treeHash: seedBytes(80, 32),
    confirmedTranscriptHash: seedBytes(81, 32),
    extensions: [{ extensionType: 0xf4e0, extensionData: seedBytes(82, 20) }],
  };
  const init = seedBytes(83, 32);
  const commit = seedBytes(84, 32);
  const epoch = await initializeEpoch(init, commit, context, new Uint8Array(32), impl.kdf);
  const ks = epoch.keySchedule;
  lines.push(`schedule ${s} ${hex(init)} ${hex(commit)} ${hex(encodeGroupContext(context))} ` +
    [epoch.joinerSecret, epoch.welcomeSecret, epoch.encryptionSecret, ks.senderDataSecret, ks.exporterSecret,
      ks.externalSecret, ks.confirmationKey, ks.membershipKey, ks.resumptionPsk, ks.epochAuthenticator,
      ks.initSecret].map(hex).join(' '));
  for (const [label, ctx, length] of [['archive key', ascii('conversation'), 32], ['other', Uint8Array.of(), 100]]) {
    const out = await mlsExporter(ks.exporterSecret, label, ctx, length, impl);
    lines.push(`exporter ${s} ${hex(ks.exporterSecret)} ${hex(ascii(label))} ${messageField(ctx, false)} ${length} ${hex(out)}`);
  }
  const leaves = 8;
  const tree = await createSecretTree(leaves, epoch.encryptionSecret, impl.kdf);
  const config = { retainKeysForGenerations: 0, retainKeysForEpochs: 0, maximumForwardRatchetSteps: 2000 };
  for (const leaf of [0, 5]) {
    for (const kind of ['handshake', 'application']) {
      for (const generation of [0, 1, 5, 1000]) {
        // The tree is indexed by node; leaf i is node 2i.
        const [at] = await ratchetUntil(tree[2 * leaf][kind], generation, config, impl.kdf);
        check(at.generation === generation, 'ratchet generation');
        const key = await deriveKey(at.secret, generation, impl);
        const nonce = await deriveNonce(at.secret, generation, impl);
        lines.push(`secrettree ${s} ${hex(epoch.encryptionSecret)} ${leaves} ${leaf} ${kind} ${generation} ${hex(key)} ${hex(nonce)}`);
      }
    }
  }
}

// Ours, made from fixed randomness by libs/mls's tests: ts-mls must accept them as a member does
// before adding one (the checks of its internal key-package validation, from its exports).
async function checkOurKeyPackage(path, impl) {
  const bytes = Buffer.from(readFileSync(new URL(path, import.meta.url), 'utf8').trim(), 'hex');
  const decoded = decodeKeyPackage(new Uint8Array(bytes), 0);
  check(decoded !== undefined && decoded[1] === bytes.length, `${path} decodes whole`);
  const [kp] = decoded;
  check(kp.version === 'mls10' && kp.cipherSuite === impl.name, `${path} version and suite`);
  check(hex(encodeKeyPackage(kp)) === hex(bytes), `${path} re-encodes`);
  check(await verifyLeafNodeSignatureKeyPackage(kp.leafNode, impl.signature), `${path} leaf signature`);
  check(await verifyKeyPackage(kp, impl.signature), `${path} key package signature`);
  check(hex(kp.initKey) !== hex(kp.leafNode.hpkePublicKey), `${path} init key differs`);
  const now = BigInt(Math.floor(Date.now() / 1000));
  const { notBefore, notAfter } = kp.leafNode.lifetime;
  check(notBefore <= now && now <= notAfter, `${path} lifetime`);
  check(kp.leafNode.capabilities.credentials.includes(kp.leafNode.credential.credentialType), `${path} credential capability`);
  await impl.hpke.importPublicKey(kp.initKey);
  await impl.hpke.importPublicKey(kp.leafNode.hpkePublicKey);
}
await checkOurKeyPackage('../../tests/fixtures/mls/key_package_004f.hex', suites[1].impl);

writeVectors('./mls.txt', [
  'MLS cipher-suite vectors from ts-mls 1.6.4 (tools/vectors/mls.mjs); suites 0001 and 004f.',
  'expand SUITE SECRET LABEL CONTEXT LENGTH OUT            (labels in hex, without "MLS 1.0 ")',
  'derive SUITE SECRET LABEL OUT',
  'sign SUITE SEED PUBLIC LABEL CONTENT SIGNATURE',
  'encrypt SUITE PRIVATE PUBLIC LABEL CONTEXT PLAINTEXT KEM_OUTPUT CIPHERTEXT',
  'refhash SUITE LABEL VALUE OUT                          (the label in full)',
  'keypackage SUITE KEY_PACKAGE                           (made by ts-mls with its default capabilities)',
  'tree SUITE LEAVES TREE_HASH RATCHET_TREE               (the encoding without trailing blanks)',
  'schedule SUITE INIT COMMIT GROUP_CONTEXT JOINER WELCOME ENCRYPTION SENDER_DATA EXPORTER EXTERNAL CONFIRM MEMBERSHIP RESUMPTION AUTHENTICATION NEXT_INIT',
  'exporter SUITE EXPORTER_SECRET LABEL CONTEXT LENGTH OUT',
  'secrettree SUITE ENCRYPTION_SECRET LEAVES LEAF handshake|application GENERATION KEY NONCE',
], lines);
