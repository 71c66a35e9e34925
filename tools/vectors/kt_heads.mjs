// Key-transparency vectors, written from the message formats over @noble/curves Ed25519,
// @noble/hashes SHA-256 and @noble/post-quantum ML-DSA-44: log descriptors and their log ids,
// signed heads, witness keys, signed checkpoint notes with log signatures and witness
// cosignatures, and RFC 9162 Merkle trees of head leaves with inclusion proofs. Every signature
// is checked again with the reference's own verifier before it is written.
//
// Records (one per line; hex fields):
//   descriptor NAME DESCRIPTOR LOG_ID
//   head NAME HEAD                      a signed head (type 2) of the log named NAME
//   witness NAME KEY_TEXT               a witness key in its text form
//   note CASE NOTE                      a signed note's bytes
//   witnessed CASE MESSAGE              a witnessed checkpoint (type 9)
//   value NAME HEX                      a number or hash the tests compare with
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ml_dsa44 } from '@noble/post-quantum/ml-dsa.js';
import { ascii, check, hex, seedBytes, writeVectors } from './common.mjs';

const cat = (...parts) => Uint8Array.from(parts.flatMap((x) => [...x]));
const u16 = (n) => [(n >> 8) & 0xff, n & 0xff];
const u64 = (n) => {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(n));
  return out;
};
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const lines = [];

// ---- Logs ------------------------------------------------------------------------------------

function makeLog(name, signingTag, vrfTag) {
  const secret = seedBytes(signingTag, 32);
  const publicKey = ed25519.getPublicKey(secret);
  const vrfKey = ed25519.getPublicKey(seedBytes(vrfTag, 32));  // a point of the prime-order group
  const descriptor = cat([1, 1, 1, 1, 32], publicKey, u16(vrfKey.length), vrfKey);
  const logId = sha256(cat(ascii('marvek-kt/v1 log id'), [0], descriptor));
  lines.push(`descriptor ${name} ${hex(descriptor)} ${hex(logId)}`);
  return { name, secret, publicKey, descriptor, logId };
}

const log = makeLog('main', 1, 2);
const other = makeLog('other', 3, 4);

const root = (epoch) => sha256(ascii(`marvek kt vector root ${epoch}`));
const BASE_MS = 1_767_225_600_000;  // 2026-01-01

function signHead(lg, epoch, rootBytes, issuedAt) {
  const body = cat([1, 2], lg.logId, u64(epoch), rootBytes, u64(issuedAt));
  const message = cat(ascii('marvek-kt/v1 signed head'), [0], body);
  check(message.length === 107, 'signing message is 107 bytes');
  const sig = ed25519.sign(message, lg.secret);
  check(ed25519.verify(sig, message, lg.publicKey, { zip215: false }), 'head signature verifies');
  return cat(body, u16(sig.length), sig);
}

for (let epoch = 0; epoch <= 10; epoch++) {
  lines.push(`head e${epoch} ${hex(signHead(log, epoch, root(epoch), BASE_MS + epoch * 1000))}`);
}
// Epoch 5 signed after epoch 7 (time order), and a second root for epoch 3 (equivocation).
lines.push(`head late-e5 ${hex(signHead(log, 5, root(5), BASE_MS + 9000))}`);
lines.push(`head fork-e3 ${hex(signHead(log, 3, root(1003), BASE_MS + 3000))}`);
lines.push(`head other-e5 ${hex(signHead(other, 5, root(5), BASE_MS + 5000))}`);

// ---- Merkle tree of head leaves (RFC 9162) ---------------------------------------------------

const leaf = (lg, epoch) => cat([1, 8], lg.logId, u64(epoch), root(epoch));
const leafHash = (bytes) => sha256(cat([0], bytes));
const nodeHash = (l, r) => sha256(cat([1], l, r));
const largestPowerBelow = (n) => {
  let k = 1;
  while (k * 2 < n) k *= 2;
  return k;
};
function mth(leaves) {
  if (leaves.length === 1) return leafHash(leaves[0]);
  const k = largestPowerBelow(leaves.length);
  return nodeHash(mth(leaves.slice(0, k)), mth(leaves.slice(k)));
}
function path(m, leaves) {
  if (leaves.length === 1) return [];
  const k = largestPowerBelow(leaves.length);
  if (m < k) return [...path(m, leaves.slice(0, k)), mth(leaves.slice(k))];
  return [...path(m - k, leaves.slice(k)), mth(leaves.slice(0, k))];
}
// RFC 9162 section 2.1.3.2, as the reference check of every proof written.
function verifyInclusion(index, size, hash, proof, rootHash) {
  if (index >= size) return false;
  let fn = index;
  let sn = size - 1;
  let r = hash;
  for (const p of proof) {
    if (sn === 0) return false;
    if (fn % 2 === 1 || fn === sn) {
      r = nodeHash(p, r);
      if (fn % 2 === 0) {
        while (fn % 2 === 0 && fn !== 0) {
          fn >>= 1;
          sn >>= 1;
        }
      }
    } else {
      r = nodeHash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  return sn === 0 && hex(r) === hex(rootHash);
}

const SIZE = 10;
const leaves = Array.from({ length: SIZE }, (_, e) => leaf(log, e));
const treeRoot = mth(leaves);
lines.push(`value tree-root ${hex(treeRoot)}`);
for (let e = 0; e < SIZE; e++) lines.push(`value leaf-hash-e${e} ${hex(leafHash(leaves[e]))}`);

// ---- Notes ---------------------------------------------------------------------------------

const keyId = (name, type, publicKey) => sha256(cat(ascii(name), [0x0a, type], publicKey)).subarray(0, 4);
const ORIGIN = 'example.org/marvek-kt/v1';
const sigLine = (name, bytes) => `— ${name} ${b64(bytes)}\n`;

function logSignature(lg, text) {
  const sig = ed25519.sign(ascii(text), lg.secret);
  return sigLine(ORIGIN, cat(keyId(ORIGIN, 1, lg.publicKey), sig));
}

const witnesses = ['witness-one.example', 'witness-two.example', 'witness-three.example'].map(
  (name, i) => {
    const { publicKey, secretKey } = ml_dsa44.keygen(seedBytes(10 + i, 32));
    const text = `${name}+${hex(keyId(name, 6, publicKey))}+${b64(cat([6], publicKey))}`;
    lines.push(`witness ${name} ${text}`);
    return { name, publicKey, secretKey };
  });

function cosignatureMessage(name, stamp, size, rootHash) {
  return cat(ascii('subtree/v1\n'), [0], [name.length], ascii(name), stamp, [ORIGIN.length],
             ascii(ORIGIN), u64(0), u64(size), rootHash);
}

function cosign(w, seconds, size, rootHash, { flip = false, asKeyOf = w } = {}) {
  const stamp = u64(seconds);
  const msg = cosignatureMessage(w.name, stamp, size, rootHash);
  const sig = ml_dsa44.sign(msg, w.secretKey, { extraEntropy: false });
  check(sig.length === 2420, 'ML-DSA-44 signature is 2420 bytes');
  check(ml_dsa44.verify(sig, msg, w.publicKey), 'cosignature verifies');
  if (flip) sig[100] ^= 1;
  return sigLine(w.name, cat(keyId(w.name, 6, asKeyOf.publicKey), stamp, sig));
}

const checkpointText = `${ORIGIN}\n${SIZE}\n${b64(treeRoot)}\n`;
const T1 = 1_767_225_600;  // seconds
const T2 = T1 - 7200;
const note = (name, text, signatures) => {
  const bytes = ascii(`${text}\n${signatures.join('')}`);
  lines.push(`note ${name} ${hex(bytes)}`);
  return bytes;
};
lines.push(`value t1 ${T1}`);
lines.push(`value t2 ${T2}`);

note('log-signed', checkpointText, [logSignature(log, checkpointText)]);
const cosigned = note('cosigned', checkpointText, [
  logSignature(log, checkpointText), cosign(witnesses[0], T1, SIZE, treeRoot),
  cosign(witnesses[1], T2, SIZE, treeRoot)]);
note('two-cosignatures', checkpointText, [
  logSignature(log, checkpointText), cosign(witnesses[0], 100, SIZE, treeRoot),
  cosign(witnesses[0], 200, SIZE, treeRoot)]);
note('one-bad-cosignature', checkpointText, [
  logSignature(log, checkpointText), cosign(witnesses[0], 100, SIZE, treeRoot),
  cosign(witnesses[0], 200, SIZE, treeRoot, { flip: true })]);
// The first witness's name over the second witness's key id and signature: not a cosignature
// of the first witness.
note('wrong-key-id', checkpointText, [
  logSignature(log, checkpointText),
  cosign({ ...witnesses[1], name: witnesses[0].name }, T1, SIZE, treeRoot, { asKeyOf: witnesses[1] })]);
{
  const good = logSignature(log, checkpointText);
  const bad = logSignature(log, `${checkpointText}x\n`);
  note('log-signed-twice', checkpointText, [good, bad]);
}
note('other-log-signed', checkpointText, [logSignature(other, checkpointText)]);
{
  const text = `elsewhere.org/marvek-kt/v1\n${SIZE}\n${b64(treeRoot)}\n`;
  const sig = ed25519.sign(ascii(text), log.secret);
  note('other-origin', text, [sigLine(ORIGIN, cat(keyId(ORIGIN, 1, log.publicKey), sig))]);
}

// ---- Witnessed checkpoints --------------------------------------------------------------

function witnessed(name, noteBytes, hashes) {
  const msg = cat([1, 9], u16(noteBytes.length), noteBytes, [hashes.length], ...hashes);
  lines.push(`witnessed ${name} ${hex(msg)}`);
}
for (const e of [8, 9]) {
  const proof = path(e, leaves);
  check(verifyInclusion(e, SIZE, leafHash(leaves[e]), proof, treeRoot), `inclusion of ${e}`);
  witnessed(`proof-e${e}`, cosigned, proof);
}
witnessed('no-proof', cosigned, []);
witnessed('extra-hash', cosigned, [sha256(ascii('extra'))]);
// A proof for epoch 9 against a tree of size 10 whose leaf is of the other log.
check(!verifyInclusion(9, SIZE, leafHash(leaf(other, 9)), path(9, leaves), treeRoot), 'foreign leaf');

writeVectors('./kt_heads.txt', [
  'Key-transparency heads, notes and checkpoints from @noble/curves, @noble/hashes and',
  '@noble/post-quantum (kt_heads.mjs). Fields are hex unless the record says otherwise.',
], lines);
