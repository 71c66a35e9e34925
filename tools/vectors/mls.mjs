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
import { decodeMlsMessage, encodeMlsMessage } from 'ts-mls/message.js';
import { encodeProposal } from 'ts-mls/proposal.js';
import { encodeCommit } from 'ts-mls/commit.js';
import { createContentCommitSignature, createConfirmationTag } from 'ts-mls/framedContent.js';
import { protect, protectApplicationData, protectProposal, unprotectPrivateMessage } from 'ts-mls/messageProtection.js';
import { protectProposalPublic, protectPublicMessage, unprotectPublicMessage } from 'ts-mls/messageProtectionPublic.js';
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


// Framing: one epoch of a four-leaf group from fixed secrets (no commit made it; framing needs
// only the group context, the epoch's encryption, sender-data and membership secrets and each
// member's signature key). ts-mls protects messages that ours must open; ours, made by libs/mls's
// tests from the same secrets, must open in ts-mls (tests/fixtures/mls/framed_004f.txt).
const framingLines = [];
const FRAMING_LEAVES = 4;
const retention = { retainKeysForGenerations: 10, retainKeysForEpochs: 0, maximumForwardRatchetSteps: 2000 };
const noPadding = { kind: 'padUntilLength', padUntilLength: 0 };
const removeProposal = (leaf) => ({ proposalType: 'remove', remove: { removed: leaf } });
const removeCommit = (leaf) => ({ proposals: [{ proposalOrRefType: 'proposal', proposal: removeProposal(leaf) }], path: undefined });

async function framingEpoch(id, impl) {
  const context = {
    version: 'mls10',
    cipherSuite: id === 1 ? 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519' : NAME_004F,
    groupId: ascii('framing group'),
    epoch: 3n,
    treeHash: seedBytes(90, 32),
    confirmedTranscriptHash: seedBytes(91, 32),
    extensions: [],
  };
  const signKeys = [0, 1, 2, 3].map((i) => seedBytes(100 + i, 32));
  const publicKeys = signKeys.map((k) => ed25519.getPublicKey(k));
  // Only the signature keys of the leaves matter to framing.
  const ratchetTree = [];
  for (let i = 0; i < FRAMING_LEAVES; i++) {
    ratchetTree[2 * i] = { nodeType: 'leaf', leaf: { signaturePublicKey: publicKeys[i] } };
    if (i + 1 < FRAMING_LEAVES) ratchetTree[2 * i + 1] = undefined;
  }
  const epoch = {
    context,
    encryptionSecret: seedBytes(92, 32),
    senderDataSecret: seedBytes(93, 32),
    membershipKey: seedBytes(94, 32),
    confirmationKey: seedBytes(95, 32),
    signKeys,
    publicKeys,
    ratchetTree,
  };
  epoch.secretTree = await createSecretTree(FRAMING_LEAVES, epoch.encryptionSecret, impl.kdf);
  return epoch;
}

const contentBody = (content) =>
  content.contentType === 'application' ? content.applicationData
    : content.contentType === 'proposal' ? encodeProposal(content.proposal) : encodeCommit(content.commit);

for (const { id, impl } of suites) {
  const s = suiteField(id);
  const epoch = await framingEpoch(id, impl);
  const { context } = epoch;
  framingLines.push(`epoch ${s} ${hex(encodeGroupContext(context))} ${hex(epoch.encryptionSecret)} ${hex(epoch.senderDataSecret)} ` +
    `${hex(epoch.membershipKey)} ${hex(epoch.confirmationKey)} ${FRAMING_LEAVES} ${epoch.publicKeys.map(hex).join(' ')}`);
  const record = (kind, leaf, generation, contentType, body, aad, tag, message) =>
    framingLines.push(`message ${s} ${kind} ${leaf} ${generation} ${contentType} ${hex(body) || '-'} ${hex(aad) || '-'} ${hex(tag) || '-'} ${hex(encodeMlsMessage(message))}`);
  const privateMessage = (privateMessage) => ({ version: 'mls10', wireformat: 'mls_private_message', privateMessage });
  const publicMessage = (publicMessage) => ({ version: 'mls10', wireformat: 'mls_public_message', publicMessage });
  const confirmationTag = await createConfirmationTag(epoch.confirmationKey, context.confirmedTranscriptHash, impl.hash);

  // Leaf 1: application data at generations 0 to 11 (one padded), a proposal and a commit.
  let tree = epoch.secretTree;
  for (let g = 0; g < 12; g++) {
    const data = ascii(`ts-mls application message ${g}`);
    const aad = g === 0 ? ascii('ts-mls authenticated data') : Uint8Array.of();
    const padding = g === 3 ? { kind: 'alwaysPad', paddingLength: 17 } : noPadding;
    const r = await protectApplicationData(epoch.signKeys[1], epoch.senderDataSecret, data, aad, context, tree, 1, padding, impl);
    tree = r.newSecretTree;
    record('private', 1, g, 'application', data, aad, Uint8Array.of(), privateMessage(r.privateMessage));
  }
  {
    const aad = ascii('proposal data');
    const r = await protectProposal(epoch.signKeys[1], epoch.senderDataSecret, removeProposal(3), aad, context, tree, 1, noPadding, impl);
    tree = r.newSecretTree;
    record('private', 1, 0, 'proposal', encodeProposal(removeProposal(3)), aad, Uint8Array.of(), privateMessage(r.privateMessage));
  }
  {
    const commit = removeCommit(2);
    const sender = { senderType: 'member', leafIndex: 1 };
    const { framedContent, signature } = await createContentCommitSignature(context, 'mls_private_message', commit, sender, Uint8Array.of(), epoch.signKeys[1], impl.signature);
    const content = { ...framedContent, auth: { contentType: 'commit', signature, confirmationTag } };
    const r = await protect(epoch.senderDataSecret, Uint8Array.of(), context, tree, content, 1, noPadding, impl);
    tree = r.tree;
    record('private', 1, 1, 'commit', encodeCommit(commit), Uint8Array.of(), confirmationTag, privateMessage(r.privateMessage));
  }
  // Leaf 2: application data at generations 1,000 and 1,001 of a fresh epoch.
  for (const g of [1000, 1001]) {
    const far = epoch.secretTree.slice();
    const [advanced] = await ratchetUntil(far[4].application, g, { ...retention, retainKeysForGenerations: 0 }, impl.kdf);
    far[4] = { ...far[4], application: advanced };
    const data = ascii(`generation ${g}`);
    const r = await protectApplicationData(epoch.signKeys[2], epoch.senderDataSecret, data, Uint8Array.of(), context, far, 2, noPadding, impl);
    record('private', 2, g, 'application', data, Uint8Array.of(), Uint8Array.of(), privateMessage(r.privateMessage));
  }
  // Leaf 2: a public proposal and a public commit with its confirmation tag.
  {
    const aad = ascii('public proposal');
    const { publicMessage: m } = await protectProposalPublic(epoch.signKeys[2], epoch.membershipKey, context, aad, removeProposal(0), 2, impl);
    record('public', 2, '-', 'proposal', encodeProposal(removeProposal(0)), aad, Uint8Array.of(), publicMessage(m));
  }
  {
    const commit = removeCommit(3);
    const sender = { senderType: 'member', leafIndex: 2 };
    const { framedContent, signature } = await createContentCommitSignature(context, 'mls_public_message', commit, sender, Uint8Array.of(), epoch.signKeys[2], impl.signature);
    const m = await protectPublicMessage(epoch.membershipKey, context,
      { wireformat: 'mls_public_message', content: framedContent, auth: { contentType: 'commit', signature, confirmationTag } }, impl);
    record('public', 2, '-', 'commit', encodeCommit(commit), Uint8Array.of(), confirmationTag, publicMessage(m));
  }
  // Every message opens in ts-mls itself, in order, from a fresh epoch.
  let check_tree = epoch.secretTree;
  for (const line of framingLines.filter((l) => l.startsWith(`message ${s} `))) {
    const f = line.split(' ');
    const generation = f[4] === '-' ? 0 : Number(f[4]);
    if (generation >= 1000) continue;
    const [m] = decodeMlsMessage(new Uint8Array(Buffer.from(f[9], 'hex')), 0);
    if (m.wireformat === 'mls_private_message') {
      const r = await unprotectPrivateMessage(epoch.senderDataSecret, m.privateMessage, check_tree, epoch.ratchetTree, context, retention, impl);
      check_tree = r.tree;
      check(hex(contentBody(r.content.content)) === (f[6] === '-' ? '' : f[6]), 'ts-mls opens its own private message');
    } else {
      const r = await unprotectPublicMessage(epoch.membershipKey, context, epoch.ratchetTree, m.publicMessage, impl);
      check(hex(contentBody(r.content)) === f[6], 'ts-mls opens its own public message');
    }
  }
}

// Ours: each opens in ts-mls (one secret tree for the whole file, in its order) to the content the
// line names, and re-encodes byte-identically.
async function checkOurMessages(path, id, impl) {
  const lines = readFileSync(new URL(path, import.meta.url), 'utf8').split('\n').filter((l) => l.startsWith('message '));
  check(lines.length >= 5, `${path} holds our messages`);
  const epoch = await framingEpoch(id, impl);
  let tree = epoch.secretTree;
  for (const line of lines) {
    const [, , kind, leaf, generation, contentType, body, aad, tag, message] = line.split(' ');
    const bytes = new Uint8Array(Buffer.from(message, 'hex'));
    const decoded = decodeMlsMessage(bytes, 0);
    check(decoded !== undefined && decoded[1] === bytes.length, `${path}: ${kind} ${contentType} decodes whole`);
    const [m] = decoded;
    check(hex(encodeMlsMessage(m)) === message, `${path}: ${kind} ${contentType} re-encodes`);
    let content;
    let auth;
    if (kind === 'private') {
      check(m.wireformat === 'mls_private_message', `${path}: private wire format`);
      const r = await unprotectPrivateMessage(epoch.senderDataSecret, m.privateMessage, tree, epoch.ratchetTree, epoch.context, retention, impl);
      tree = r.tree;
      ({ content, auth } = r.content);
    } else {
      check(m.wireformat === 'mls_public_message', `${path}: public wire format`);
      ({ content, auth } = await unprotectPublicMessage(epoch.membershipKey, epoch.context, epoch.ratchetTree, m.publicMessage, impl));
    }
    check(content.sender.senderType === 'member' && content.sender.leafIndex === Number(leaf), `${path}: sender`);
    check(content.contentType === contentType, `${path}: content type`);
    check(hex(contentBody(content)) === (body === '-' ? '' : body), `${path}: ${kind} ${contentType} body`);
    check(hex(content.authenticatedData) === (aad === '-' ? '' : aad), `${path}: authenticated data`);
    if (contentType === 'commit') check(hex(auth.confirmationTag) === tag, `${path}: confirmation tag`);
    void generation;
  }
}
await checkOurMessages('../../tests/fixtures/mls/framed_004f.txt', 0x004f, suites[1].impl);

writeVectors('./mls_framing.txt', [
  'MLS framing vectors from ts-mls 1.6.4 (tools/vectors/mls.mjs): one epoch of a four-leaf group from fixed secrets.',
  'epoch SUITE GROUP_CONTEXT ENCRYPTION_SECRET SENDER_DATA_SECRET MEMBERSHIP_KEY CONFIRMATION_KEY LEAVES SIGNATURE_KEY_0..3',
  'message SUITE public|private LEAF GENERATION application|proposal|commit BODY AUTHENTICATED_DATA CONFIRMATION_TAG MLS_MESSAGE',
  '  (BODY: the application data or the encoded Proposal or Commit; messages of leaf 1 in the order sent)',
], framingLines);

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
