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
import {
  acceptAll,
  createApplicationMessage,
  createCommit,
  createGroup,
  createGroupInfoWithExternalPub,
  emptyPskIndex,
  generateKeyPackageWithKey,
  joinGroup,
  joinGroupExternal,
  processMessage,
} from 'ts-mls';
import { decodeRatchetTree, encodeRatchetTree } from 'ts-mls/ratchetTree.js';
import { verifyGroupInfoSignature } from 'ts-mls/groupInfo.js';
import { decodeVarLenData } from 'ts-mls/codec/variableLength.js';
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
import {
  protectExternalProposalPublic,
  protectProposalPublic,
  protectPublicMessage,
  unprotectPublicMessage,
} from 'ts-mls/messageProtectionPublic.js';
import { makeProposalRef } from 'ts-mls/authenticatedContent.js';
import { encodeExternalSender } from 'ts-mls/externalSender.js';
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

// A group transcript from ts-mls for suite 0x004F, as a member that ts-mls adds sees it: Alice
// creates the group and adds Bob and us in one commit (the Welcome, the tree apart), Bob commits
// with an empty proposal list (a path only), Alice removes Bob, Carol joins by an external commit
// from Alice's GroupInfo, and Carol removes Alice. Members send application messages in every
// epoch. Our key package is made from fixed seeds so that its private keys can stand in the file.
// The group has an external sender, whose Remove proposal (framed by ts-mls) we must report with
// its sender; one signed by another key we must refuse. ts-mls reads the external_senders
// extension as one ExternalSender rather than a list and refuses the well-formed one at creation,
// so the extension is set into Alice's new group state (nothing at epoch 0 depends on it), and
// its members cannot open the proposal; nobody commits it.
const groupLines = [];
const impl004f = suites[1].impl;
let ourKeyPackage;
{
  const impl = impl004f;
  const ctx = (state) => ({ state, cipherSuite: impl, pskIndex: emptyPskIndex });
  const capabilities = defaultCapabilities();
  const member = (name) => generateKeyPackage({ credentialType: 'basic', identity: ascii(name) }, capabilities, defaultLifetime, [], impl);
  // Our key package: the HPKE pairs derived from fixed seeds, the signature key a fixed seed.
  const seeds = [seedBytes(120, 32), seedBytes(121, 32)];
  const fixed = {
    ...impl,
    hpke: { ...impl.hpke, generateKeyPair: async () => impl.hpke.deriveKeyPair(seeds.shift()) },
  };
  const ourSign = seedBytes(122, 32);
  // Fixed capabilities (GREASE values included) keep this key package the same from run to run:
  // libs/mls's tests add it to a group of theirs for ts-mls to join.
  const ourCapabilities = {
    versions: ['mls10'],
    ciphersuites: [NAME_004F, String(0x0a0a)],
    credentials: ['basic', String(0x1a1a)],
    extensions: [0x2a2a],
    proposals: [0x3a3a],
  };
  const ours = await generateKeyPackageWithKey({ credentialType: 'basic', identity: ascii('marvek') }, ourCapabilities,
    defaultLifetime, [], { signKey: ourSign, publicKey: ed25519.getPublicKey(ourSign) }, fixed);
  groupLines.push(`keypackage ${hex(encodeKeyPackage(ours.publicPackage))} ${hex(ours.privatePackage.initPrivateKey)} ` +
    `${hex(ours.privatePackage.hpkePrivateKey)} ${hex(ourSign)}`);
  ourKeyPackage = ours;

  const EXPORT_LABEL = ascii('transcript export');
  const exportContext = (epoch) => ascii(`epoch ${epoch}`);
  // Every member's state after each step; ours (the follower) is checked against them.
  const record = async (state) => {
    const e = state.groupContext.epoch;
    const out = await mlsExporter(state.keySchedule.exporterSecret, 'transcript export', exportContext(e), 32, impl);
    groupLines.push(`epoch ${e} ${hex(state.keySchedule.epochAuthenticator)} ${hex(EXPORT_LABEL)} ${hex(exportContext(e))} 32 ${hex(out)}`);
  };
  const sameEpoch = (states) => {
    for (const s of states.slice(1)) {
      check(hex(s.keySchedule.epochAuthenticator) === hex(states[0].keySchedule.epochAuthenticator), 'ts-mls members agree on the epoch');
    }
  };
  const process = async (state, message) => {
    const r = await processMessage(message, state, emptyPskIndex, acceptAll, impl);
    return r;
  };
  const send = async (states, from, text, ...receivers) => {
    const r = await createApplicationMessage(states[from], ascii(text), impl);
    states[from] = r.newState;
    const message = { version: 'mls10', wireformat: 'mls_private_message', privateMessage: r.privateMessage };
    for (const to of receivers) {
      const got = await process(states[to], message);
      check(got.kind === 'applicationMessage' && hex(got.message) === hex(ascii(text)), 'ts-mls member reads the message');
      states[to] = got.newState;
    }
    const sender = states[from].privatePath.leafIndex;
    groupLines.push(`application ${sender} ${hex(ascii(text))} ${hex(encodeMlsMessage(message))}`);
  };
  const commitLine = (message) => groupLines.push(`commit ${hex(encodeMlsMessage(message))}`);
  const groupInfoLine = (info) => groupLines.push(`groupinfo ${hex(encodeMlsMessage({ version: 'mls10', wireformat: 'mls_group_info', groupInfo: info }))}`);

  const alice = await member('alice');
  const bob = await member('bob');
  const carol = await member('carol');
  const st = {};
  st.alice = await createGroup(ascii('ts-mls transcript'), alice.publicPackage, alice.privatePackage, [], impl);
  const serverSign = seedBytes(123, 32);
  const serverPub = ed25519.getPublicKey(serverSign);
  const sender = encodeExternalSender({ signaturePublicKey: serverPub, credential: { credentialType: 'basic', identity: ascii('marvek-server') } });
  check(sender.length < 64, 'one-byte list length');
  const externalSenders = { extensionType: 'external_senders', extensionData: Uint8Array.of(sender.length, ...sender) };
  st.alice = { ...st.alice, groupContext: { ...st.alice.groupContext, extensions: [externalSenders] } };

  // Epoch 1: Alice adds Bob and us.
  const adds = [bob, ours].map((m) => ({ proposalType: 'add', add: { keyPackage: m.publicPackage } }));
  const e1 = await createCommit(ctx(st.alice), { extraProposals: adds, ratchetTreeExtension: false });
  st.alice = e1.newState;
  st.bob = await joinGroup(e1.welcome, bob.publicPackage, bob.privatePackage, emptyPskIndex, impl, st.alice.ratchetTree);
  const ourState = await joinGroup(e1.welcome, ours.publicPackage, ours.privatePackage, emptyPskIndex, impl, st.alice.ratchetTree);
  groupLines.push(`welcome ${hex(encodeRatchetTree(st.alice.ratchetTree))} ${hex(encodeMlsMessage({ version: 'mls10', wireformat: 'mls_welcome', welcome: e1.welcome }))}`);
  sameEpoch([st.alice, st.bob, ourState]);
  await record(st.alice);
  groupInfoLine(await createGroupInfoWithExternalPub(st.alice, [], impl));
  await send(st, 'alice', 'hello from alice', 'bob');
  await send(st, 'bob', 'hello from bob', 'alice');
  await send(st, 'alice', 'second from alice', 'bob');

  // The server proposes to remove Bob; ts-mls opens it under the configured key.
  for (const [signKey, kind] of [[serverSign, 'proposal'], [seedBytes(124, 32), 'refused']]) {
    const proposal = removeProposal(1);
    const { publicMessage } = await protectExternalProposalPublic(signKey, st.alice.groupContext, ascii('from the server'), proposal,
      { senderType: 'external', senderIndex: 0 }, impl);
    const m = { version: 'mls10', wireformat: 'mls_public_message', publicMessage };
    if (kind === 'proposal') {
      const opened = await unprotectPublicMessage(st.alice.keySchedule.membershipKey, st.alice.groupContext, st.alice.ratchetTree, publicMessage, impl, serverPub);
      const ref = await makeProposalRef(opened, impl.hash);
      groupLines.push(`proposal external 0 ${hex(ref)} ${hex(encodeProposal(proposal))} ${hex(encodeMlsMessage(m))}`);
    } else {
      groupLines.push(`refused ${hex(encodeMlsMessage(m))}`);
    }
  }

  // Epoch 2: Bob's commit with a path and no proposals.
  const e2 = await createCommit(ctx(st.bob), {});
  st.bob = e2.newState;
  st.alice = (await process(st.alice, e2.commit)).newState;
  commitLine(e2.commit);
  sameEpoch([st.alice, st.bob]);
  await record(st.bob);
  await send(st, 'bob', 'bob after his commit', 'alice');

  // Epoch 3: Alice removes Bob, as a public message.
  const e3 = await createCommit(ctx(st.alice), { extraProposals: [removeProposal(1)], wireAsPublicMessage: true });
  st.alice = e3.newState;
  commitLine(e3.commit);
  delete st.bob;
  await record(st.alice);
  const info3 = await createGroupInfoWithExternalPub(st.alice, [], impl);
  groupInfoLine(info3);
  groupLines.push(`tree ${hex(encodeRatchetTree(st.alice.ratchetTree))}`);
  await send(st, 'alice', 'alice alone with us');

  // Epoch 4: Carol joins by an external commit from that GroupInfo.
  const e4 = await joinGroupExternal(info3, carol.publicPackage, carol.privatePackage, false, impl, st.alice.ratchetTree);
  st.carol = e4.newState;
  const e4message = { version: 'mls10', wireformat: 'mls_public_message', publicMessage: e4.publicMessage };
  st.alice = (await process(st.alice, e4message)).newState;
  commitLine(e4message);
  sameEpoch([st.alice, st.carol]);
  await record(st.carol);
  await send(st, 'carol', 'carol has joined', 'alice');
  await send(st, 'alice', 'welcome carol', 'carol');

  // Epoch 5: Carol removes Alice.
  const e5 = await createCommit(ctx(st.carol), { extraProposals: [removeProposal(0)] });
  st.carol = e5.newState;
  commitLine(e5.commit);
  await record(st.carol);
  groupInfoLine(await createGroupInfoWithExternalPub(st.carol, [], impl));
  await send(st, 'carol', 'only carol and us');
}

// Ours: a group of libs/mls's tests from fixed randomness (tests/fixtures/mls/group_004f.txt)
// that the key package above joins. ts-mls joins from our Welcome with the tree apart, follows
// every commit (an external one among them) to our epoch authenticator and exporter output, reads
// every message and verifies every GroupInfo.
async function followOurGroup(path, impl, ours) {
  const lines = readFileSync(new URL(path, import.meta.url), 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'));
  const message = (h) => {
    const decoded = decodeMlsMessage(bytes(h), 0);
    check(decoded !== undefined && decoded[1] === h.length / 2, `${path}: message decodes whole`);
    check(hex(encodeMlsMessage(decoded[0])) === h, `${path}: message re-encodes`);
    return decoded[0];
  };
  let state;
  const seen = { epoch: 0, application: 0, commit: 0, groupinfo: 0, own: 0 };
  for (const line of lines) {
    const f = line.split(' ');
    if (f[0] in seen) seen[f[0]]++;
    if (f[0] === 'keypackage') {
      check(f[1] === hex(encodeKeyPackage(ours.publicPackage)), `${path}: our key package is the generator's`);
    } else if (f[0] === 'welcome') {
      const [tree] = decodeRatchetTree(bytes(f[1]), 0);
      const m = message(f[2]);
      check(m.wireformat === 'mls_welcome', `${path}: welcome wire format`);
      state = await joinGroup(m.welcome, ours.publicPackage, ours.privatePackage, emptyPskIndex, impl, tree);
    } else if (f[0] === 'epoch') {
      const [, epoch, authenticator, label, context, length, out] = f;
      check(state.groupContext.epoch === BigInt(epoch), `${path}: epoch ${epoch}`);
      check(hex(state.keySchedule.epochAuthenticator) === authenticator, `${path}: epoch ${epoch} authenticator`);
      const exported = await mlsExporter(state.keySchedule.exporterSecret, Buffer.from(label, 'hex').toString(), bytes(context), Number(length), impl);
      check(hex(exported) === out, `${path}: epoch ${epoch} exporter`);
    } else if (f[0] === 'application') {
      const r = await processMessage(message(f[3]), state, emptyPskIndex, acceptAll, impl);
      check(r.kind === 'applicationMessage' && hex(r.message) === f[2], `${path}: application message`);
      state = r.newState;
    } else if (f[0] === 'commit') {
      const r = await processMessage(message(f[1]), state, emptyPskIndex, acceptAll, impl);
      check(r.kind === 'newState', `${path}: commit taken`);
      state = r.newState;
    } else if (f[0] === 'groupinfo') {
      const m = message(f[1]);
      check(m.wireformat === 'mls_group_info', `${path}: group info wire format`);
      const { groupInfo } = m;
      check(hex(encodeGroupContext(groupInfo.groupContext)) === hex(encodeGroupContext(state.groupContext)), `${path}: group info context`);
      const signer = state.ratchetTree[2 * groupInfo.signer];
      check(await verifyGroupInfoSignature(groupInfo, signer.leaf.signaturePublicKey, impl.signature), `${path}: group info signature`);
      // Signed as ts-mls's own member: ts-mls must make the same GroupInfo, but for the
      // external_pub extension, whose data ts-mls writes as the bare key; it is an ExternalPub, the
      // key as a length-prefixed HPKEPublicKey.
      if (groupInfo.signer === state.privatePath.leafIndex) {
        const own = await createGroupInfoWithExternalPub(state, [], impl);
        check(hex(encodeGroupContext(own.groupContext)) === hex(encodeGroupContext(groupInfo.groupContext)), `${path}: ts-mls's GroupInfo context`);
        check(hex(own.confirmationTag) === hex(groupInfo.confirmationTag), `${path}: ts-mls's GroupInfo confirmation tag`);
        check(own.extensions.length === 1 && groupInfo.extensions.length === 1, `${path}: one GroupInfo extension`);
        const [theirs] = own.extensions;
        const [ourPub] = groupInfo.extensions;
        check(theirs.extensionType === 'external_pub' && ourPub.extensionType === 'external_pub', `${path}: external_pub`);
        const decoded = decodeVarLenData(ourPub.extensionData, 0);
        check(decoded !== undefined && decoded[1] === ourPub.extensionData.length, `${path}: ExternalPub decodes whole`);
        check(hex(decoded[0]) === hex(theirs.extensionData), `${path}: ts-mls's external public key`);
        seen.own++;
      }
    }
  }
  check(seen.epoch === 5 && seen.commit === 4 && seen.application === 6 && seen.groupinfo === 3 && seen.own === 1, `${path}: whole transcript`);
}
await followOurGroup('../../tests/fixtures/mls/group_004f.txt', impl004f, ourKeyPackage);
writeVectors('./mls_group.txt', [
  'MLS group transcript from ts-mls 1.6.4 (tools/vectors/mls.mjs), suite 004f, in the order a member added by the first commit sees it.',
  'keypackage KEY_PACKAGE INIT_PRIVATE ENCRYPTION_PRIVATE SIGNATURE_SEED   (the member that follows)',
  'welcome RATCHET_TREE MLS_MESSAGE                 (the tree apart; the Welcome carries none)',
  'epoch EPOCH EPOCH_AUTHENTICATOR EXPORTER_LABEL EXPORTER_CONTEXT LENGTH EXPORTER_OUT   (after the line before)',
  'groupinfo MLS_MESSAGE                            (of the epoch before, signed by its committer)',
  'tree RATCHET_TREE                                (of the epoch before)',
  'application SENDER_LEAF DATA MLS_MESSAGE',
  'commit MLS_MESSAGE',
  'proposal external SENDER_INDEX PROPOSAL_REF PROPOSAL MLS_MESSAGE   (an external sender\'s, to be stored)',
  'refused MLS_MESSAGE                              (signed by a key that is no external sender)',
], groupLines);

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
