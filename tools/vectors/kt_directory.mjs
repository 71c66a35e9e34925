// An auditable key directory written from the directory's message formats over @noble/hashes
// BLAKE3 and SHA-512 and @noble/curves Ed25519, with the ECVRF prover of vrf.mjs: a few labels
// gain versions over ten epochs, heads are signed, and the audit, lookup and history proofs a
// server hands out are written. Every VRF proof is checked again with the reference verifier.
//
// The tree: a compressed binary tree over 256-bit leaf labels (bits most significant first). The
// root has label length 0 and two children, a missing one standing as the empty label (01 00..,
// length 0) with a zero value; an interior node carries the longest common prefix of its leaves
// and the parent value of its two children. Publishing version v of a label inserts the fresh
// leaf of v (value: the leaf value of the commitment of the value and its nonce at the epoch)
// and, for v >= 2, the stale leaf of v - 1 (commitment of the empty value under a zero nonce).
//
// Records (one per line; hex fields):
//   descriptor main DESCRIPTOR
//   head EPOCH HEAD                 the signed head (type 2) of each epoch
//   audit FROM-TO RESPONSE          an audit response (type 5)
//   lookup LABEL-EPOCH MESSAGE      a lookup message (type 3) under the head of that epoch
//   history LABEL-EPOCH MESSAGE     a history message (type 4)
//   roster identity HASH            the roster commitment over identity.txt's account statement,
//                                   device certificate and revocation
//   value identity VALUE            the format-3 directory value of identity.txt's identity key
import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, numberToBytesLE } from '@noble/curves/utils.js';
import { blake3 } from '@noble/hashes/blake3.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { readFileSync } from 'node:fs';
import { ascii, check, hex, seedBytes, writeVectors } from './common.mjs';

const cat = (...parts) => Uint8Array.from(parts.flatMap((x) => [...x]));
const be = (n, width) => {
  const out = new Uint8Array(width);
  let v = BigInt(n);
  for (let i = width - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
};
const u16 = (n) => be(n, 2);
const u32 = (n) => be(n, 4);
const u64 = (n) => be(n, 8);
const equal = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// ---- ECVRF-EDWARDS25519-SHA512-TAI (as in vrf.mjs) --------------------------------------------
const Point = ed25519.Point;
const { n: L } = Point.CURVE();
const B = Point.BASE;
const mod = (a, m) => ((a % m) + m) % m;
const stringToPoint = (bytes) => {
  try {
    return Point.fromBytes(bytes, false);
  } catch {
    return null;
  }
};
function encodeToCurve(pk, alpha) {
  for (let ctr = 0; ctr < 256; ctr++) {
    const h = stringToPoint(sha512(cat([3, 1], pk, alpha, [ctr, 0])).subarray(0, 32));
    if (h) return h.clearCofactor();
  }
  throw new Error('no point found');
}
const challenge = (...points) =>
  bytesToNumberLE(sha512(cat([3, 2], ...points.map((q) => q.toBytes()), [0])).subarray(0, 16));
function vrfKey(sk) {
  const hashed = sha512(sk);
  const a = hashed.slice(0, 32);
  a[0] &= 248;
  a[31] &= 127;
  a[31] |= 64;
  const x = mod(bytesToNumberLE(a), L);
  return { x, prefix: hashed.subarray(32), pk: B.multiply(x).toBytes() };
}
function vrfProve({ x, prefix, pk }, alpha) {
  const H = encodeToCurve(pk, alpha);
  const gamma = H.multiply(x);
  const k = mod(bytesToNumberLE(sha512(cat(prefix, H.toBytes()))), L);
  const c = challenge(stringToPoint(pk), H, gamma, B.multiply(k), H.multiply(k));
  const s = mod(k + c * x, L);
  return cat(gamma.toBytes(), numberToBytesLE(c, 16), numberToBytesLE(s, 32));
}
function vrfVerify(pk, alpha, proof) {
  const Y = stringToPoint(pk);
  const gamma = stringToPoint(proof.subarray(0, 32));
  const c = bytesToNumberLE(proof.subarray(32, 48));
  const s = bytesToNumberLE(proof.subarray(48, 80));
  const H = encodeToCurve(pk, alpha);
  const U = B.multiplyUnsafe(s).subtract(Y.multiplyUnsafe(c));
  const V = H.multiplyUnsafe(s).subtract(gamma.multiplyUnsafe(c));
  check(challenge(Y, H, gamma, U, V) === c, 'VRF proof');
  return sha512(cat([3, 3], gamma.clearCofactor().toBytes(), [0]));
}

// ---- The directory's hash configuration ------------------------------------------------------
const DOMAIN = ascii('marvek-kt/v1 akd');
const H = (...parts) => blake3(cat(DOMAIN, ...parts));
const labelBytes = (l) => cat(u32(l.len), l.val);
const vrfInput = (key, fresh, v) => H(u64(key.length), key, [fresh], u64(v));
const commitment = (value, nonce) => H(u64(value.length), value, u64(32), nonce);
const leafValue = (c, epoch) => H(c, u64(epoch));
const parentValue = (l, r) => H(l.value, labelBytes(l.label), r.value, labelBytes(r.label));

const bit = (l, i) => (l.val[i >> 3] >> (7 - (i & 7))) & 1;
const ROOT = { len: 0, val: new Uint8Array(32) };
const EMPTY = { len: 0, val: cat([1], new Uint8Array(31)) };
const MISSING = { label: EMPTY, value: new Uint8Array(32) };
function prefix(l, n) {
  const val = new Uint8Array(32);
  for (let i = 0; i < n; i++) if (bit(l, i)) val[i >> 3] |= 0x80 >> (i & 7);
  return { len: n, val };
}
function commonPrefix(a, b) {
  let n = 0;
  while (n < Math.min(a.len, b.len) && bit(a, n) === bit(b, n)) n++;
  return prefix(a, n);
}
const sameLabel = (a, b) => a.len === b.len && equal(a.val, b.val);
const begins = (p, l) => p.len <= l.len && sameLabel(prefix(p, p.len), prefix(l, p.len));

// Nodes: { label, value, left, right } with children null for a leaf.
function build(leaves) {
  if (leaves.length === 1) return leaves[0];
  const p = commonPrefix(leaves[0].label, leaves[leaves.length - 1].label);
  const split = leaves.findIndex((e) => bit(e.label, p.len) === 1);
  const left = build(leaves.slice(0, split));
  const right = build(leaves.slice(split));
  return { label: p, value: parentValue(left, right), left, right };
}
function buildTree(leafMap) {
  const leaves = [...leafMap.values()].sort((a, b) => Buffer.compare(a.label.val, b.label.val));
  const split = leaves.findIndex((e) => bit(e.label, 0) === 1);
  const cut = split < 0 ? leaves.length : split;
  const left = cut > 0 ? build(leaves.slice(0, cut)) : MISSING;
  const right = cut < leaves.length ? build(leaves.slice(cut)) : MISSING;
  return { label: ROOT, value: parentValue(left, right), left, right };
}
const element = (n) => ({ label: n.label, value: n.value });

function membershipPath(tree, target) {
  const steps = [];
  let at = tree;
  while (!sameLabel(at.label, target)) {
    const right = bit(target, at.label.len) === 1;
    const next = right ? at.right : at.left;
    check(next !== MISSING && begins(next.label, target), 'label in the tree');
    steps.push({ label: at.label, sibling: element(right ? at.left : at.right), dir: right ? 1 : 0 });
    at = next;
  }
  return { label: at.label, value: at.value, steps };
}
function absenceProof(tree, absent) {
  let at = tree;
  for (;;) {
    const next = bit(absent, at.label.len) === 1 ? at.right : at.left;
    check(!(next !== MISSING && sameLabel(next.label, absent)), 'label absent');
    if (next === MISSING || !begins(next.label, absent)) {
      return { absent, prefix: at.label, first: element(at.left), second: element(at.right), path: membershipPath(tree, at.label) };
    }
    at = next;
  }
}
function unchanged(node, inserted, out) {
  if (!inserted.some((leaf) => begins(node.label, leaf.label))) return out.push(element(node));
  unchanged(node.left, inserted, out);
  unchanged(node.right, inserted, out);
}

// ---- Encodings -------------------------------------------------------------------------------
const encLabel = (l) => cat(u16(l.len), l.val);
const encElement = (e) => cat(encLabel(e.label), e.value);
const encPath = (p) =>
  cat(encLabel(p.label), p.value, u16(p.steps.length), ...p.steps.map((s) => cat(encLabel(s.label), encElement(s.sibling), [s.dir])));
const encAbsence = (a) => cat(encLabel(a.absent), encLabel(a.prefix), encElement(a.first), encElement(a.second), encPath(a.path));
const encDirectoryLabel = (l) =>
  l.kind === 3 ? cat([3, l.body.length], l.body) : cat([l.kind], l.body);

// ---- The log ---------------------------------------------------------------------------------
const signingSeed = seedBytes(40, 32);
const vrf = vrfKey(seedBytes(41, 32));
const signingKey = ed25519.getPublicKey(signingSeed);
const descriptor = cat([1, 1, 1, 1, 32], signingKey, u16(32), vrf.pk);
const logId = sha256(cat(ascii('marvek-kt/v1 log id'), [0], descriptor));

const labels = {
  alice: { kind: 3, body: ascii('alice') },
  bob: { kind: 1, body: seedBytes(50, 16) },
  carol: { kind: 2, body: seedBytes(51, 32) },
  reg7: { kind: 4, body: u32(7) },
};
// Who gains a version at each epoch, in this order.
const script = {
  1: ['alice', 'bob'],
  2: ['alice', 'reg7'],
  3: ['carol'],
  4: ['alice'],
  5: ['alice'],
  6: ['bob'],
  7: [],
  8: ['alice'],
  9: ['reg7'],
  10: ['reg7'],
};
const LAST = 10;
const valueOf = (epoch, name) => cat([0, 1, 0, 2], [epoch, Object.keys(labels).indexOf(name)]);

const treeLabel = (key, fresh, v) => {
  const proof = vrfProve(vrf, vrfInput(key, fresh, v));
  return { proof, label: { len: 256, val: vrfVerify(vrf.pk, vrfInput(key, fresh, v), proof).subarray(0, 32) } };
};

const versions = {}; // name -> [{ epoch, value, nonce }]
const snapshots = [new Map()]; // epoch -> leaf label hex -> leaf element
const insertedAt = []; // [e]: the leaves (label, commitment) new at epoch e + 1
for (let e = 1; e <= LAST; e++) {
  const leaves = new Map(snapshots[e - 1]);
  const inserted = [];
  const add = (label, c) => {
    check(!leaves.has(hex(label.val)), 'a new leaf');
    leaves.set(hex(label.val), { label, value: leafValue(c, e) });
    inserted.push({ label, value: c });
  };
  for (const name of script[e]) {
    const key = encDirectoryLabel(labels[name]);
    const list = (versions[name] ??= []);
    const v = list.length + 1;
    const nonce = H(key, u64(v));
    const value = valueOf(e, name);
    list.push({ epoch: e, value, nonce });
    add(treeLabel(key, 1, v).label, commitment(value, nonce));
    if (v >= 2) add(treeLabel(key, 0, v - 1).label, commitment(new Uint8Array(0), new Uint8Array(32)));
  }
  insertedAt.push(inserted);
  snapshots.push(leaves);
}
const trees = snapshots.map(buildTree);

const lines = [];
lines.push(`descriptor main ${hex(descriptor)}`);
const heads = trees.map((tree, e) => {
  const body = cat([1, 2], logId, u64(e), tree.value, u64(1767225600000 + e * 1000));
  const signature = ed25519.sign(cat(ascii('marvek-kt/v1 signed head'), [0], body), signingSeed);
  check(ed25519.verify(signature, cat(ascii('marvek-kt/v1 signed head'), [0], body), signingKey), 'head');
  return cat(body, u16(64), signature);
});
heads.forEach((head, e) => lines.push(`head ${e} ${hex(head)}`));

for (const [from, to] of [[4, 5], [3, 5], [0, 10]]) {
  const steps = [];
  for (let e = from; e < to; e++) {
    const kept = [];
    for (const child of [trees[e].left, trees[e].right]) if (child !== MISSING) unchanged(child, insertedAt[e], kept);
    steps.push(cat(u32(insertedAt[e].length), ...insertedAt[e].map(encElement), u32(kept.length), ...kept.map(encElement)));
  }
  const epochs = [];
  for (let e = from; e < to; e++) epochs.push(u64(e));
  const proof = cat(u32(steps.length), ...steps, u32(epochs.length), ...epochs);
  const roots = trees.slice(from + 1, to + 1).map((t) => t.value);
  const response = cat([1, 5], u64(from), u64(to), u32(roots.length), ...roots, u32(proof.length), proof);
  lines.push(`audit ${from}-${to} ${hex(response)}`);
}

const markerVersion = (v) => {
  let m = 1;
  while (m * 2 <= v) m *= 2;
  return m;
};
const labelMessage = (type, name, at, body) =>
  cat([1, type], heads[at], encDirectoryLabel(labels[name]), u32(body.length), body);

function lookup(name, at) {
  const key = encDirectoryLabel(labels[name]);
  const shown = versions[name].filter((x) => x.epoch <= at);
  const v = shown.length;
  const { epoch, value, nonce } = shown[v - 1];
  const tree = trees[at];
  const fresh = treeLabel(key, 1, v);
  const marker = treeLabel(key, 1, markerVersion(v));
  const stale = treeLabel(key, 0, v);
  return cat(u64(epoch), u64(v), u32(value.length), value, fresh.proof, encPath(membershipPath(tree, fresh.label)),
    marker.proof, encPath(membershipPath(tree, marker.label)), stale.proof, encAbsence(absenceProof(tree, stale.label)), nonce);
}

function history(name, at) {
  const key = encDirectoryLabel(labels[name]);
  const shown = versions[name].filter((x) => x.epoch <= at);
  const n = shown.length;
  const tree = trees[at];
  const updates = [];
  for (let v = n; v >= 1; v--) {
    const { epoch, value, nonce } = shown[v - 1];
    const fresh = treeLabel(key, 1, v);
    const parts = [u64(epoch), u64(v), u32(value.length), value, fresh.proof, encPath(membershipPath(tree, fresh.label))];
    if (v >= 2) {
      const previous = treeLabel(key, 0, v - 1);
      parts.push(previous.proof, encPath(membershipPath(tree, previous.label)));
    }
    parts.push(nonce);
    updates.push(cat(...parts));
  }
  // Past markers: powers of two strictly between the oldest (1) and newest version; future
  // markers: the next version and the powers of two above it, up to the head's epoch.
  const past = [];
  for (let p = 2; p < n; p *= 2) past.push(p);
  const future = [];
  if (n < at) {
    future.push(n + 1);
    for (let p = 1; p <= at; p *= 2) if (p > n + 1) future.push(p);
  }
  const pastLabels = past.map((m) => treeLabel(key, 1, m));
  const futureLabels = future.map((m) => treeLabel(key, 1, m));
  return cat(u32(n), ...updates, [past.length], ...pastLabels.map((x) => x.proof), [past.length],
    ...pastLabels.map((x) => encPath(membershipPath(tree, x.label))), [future.length], ...futureLabels.map((x) => x.proof),
    [future.length], ...futureLabels.map((x) => encAbsence(absenceProof(tree, x.label))));
}

for (const [name, at] of [['alice', 10], ['alice', 4], ['bob', 10], ['carol', 3], ['reg7', 10]]) {
  lines.push(`lookup ${name}-${at} ${hex(labelMessage(3, name, at, lookup(name, at)))}`);
}
for (const [name, at] of [['alice', 10], ['alice', 1], ['bob', 7], ['reg7', 10]]) {
  lines.push(`history ${name}-${at} ${hex(labelMessage(4, name, at, history(name, at)))}`);
}

// ---- Directory values ------------------------------------------------------------------------
const identity = {};
for (const line of readFileSync(new URL('identity.txt', import.meta.url), 'utf8').split('\n')) {
  const f = line.split(' ');
  if (f[0] === 'key' && f[1] === 'identity') identity.key = Buffer.from(f[4], 'hex');
  if (f[0] === 'record') identity[f[1]] = Buffer.from(f[3], 'hex');
}
check(identity.key.length === 1986, 'composite key size');
const statementHash = sha256(identity['account-statement']);
const roster = sha256(cat(ascii('marvek-kt/v1 roster'), [0], statementHash, u16(1),
  sha256(identity['device-certificate']), u16(1), sha256(identity['device-revocation'])));
lines.push(`roster identity ${hex(roster)}`);
lines.push(`value identity ${hex(cat(u16(3), u16(2050), identity.key, roster, statementHash))}`);

writeVectors('kt_directory.txt', [
  'Key directory vectors from kt_directory.mjs: one log (seeds 40 and 41), four labels over ten epochs.',
  'descriptor NAME HEX / head EPOCH HEX / audit FROM-TO HEX / lookup LABEL-EPOCH HEX / history LABEL-EPOCH HEX',
], lines);
