// ML-DSA verification vectors from @noble/post-quantum: valid signatures over messages of several
// sizes and contexts, and refused ones (other contexts, pre-hash and internal forms, flipped bits,
// z out of bound, malformed hints, wrong lengths). Every verdict is confirmed by the reference.
import { ml_dsa44, ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ascii, check, hex, messageField, pattern, seedBytes, writeVectors } from './common.mjs';

const UPDATE_CONTEXT = ascii('marvek.update.signature.v2');

const sets = {
  'ML-DSA-44': { dsa: ml_dsa44, k: 4, l: 4, omega: 80, gamma1: 1 << 17, beta: 78, cTilde: 32, zBits: 18 },
  'ML-DSA-65': { dsa: ml_dsa65, k: 6, l: 5, omega: 55, gamma1: 1 << 19, beta: 196, cTilde: 48, zBits: 20 },
};

const lines = [];
const keys = new Map();

function addKey(set, id, seed) {
  const { publicKey, secretKey } = sets[set].dsa.keygen(seed);
  keys.set(id, { set, publicKey, secretKey });
  lines.push(`key ${id} ${set} ${hex(publicKey)}`);
}

function referenceVerdict(set, sig, msg, pk, ctx) {
  try {
    return sets[set].dsa.verify(sig, msg, pk, { context: ctx });
  } catch {
    return false;  // the reference throws on wrong lengths
  }
}

// expect: accept; or why it is refused: mismatch, malformed, length, context; reject when the
// reason depends on where a flipped bit lands.
function addCase(name, keyId, expect, ctx, msg, sig, { pk, asPattern = false } = {}) {
  const key = keys.get(keyId);
  const publicKey = pk ?? key.publicKey;
  const verdict = referenceVerdict(key.set, sig, msg, publicKey, ctx);
  check(verdict === (expect === 'accept'), `${name}: reference says ${verdict}`);
  const keyField = pk ? `${keyId}:${hex(pk)}` : keyId;
  lines.push(`case ${name} ${keyField} ${expect} ${hex(ctx) || '-'} ${messageField(msg, asPattern)} ${hex(sig)}`);
}

const sign = (keyId, msg, ctx, entropy = false) =>
  sets[keys.get(keyId).set].dsa.sign(msg, keys.get(keyId).secretKey, { context: ctx, extraEntropy: entropy });

function flipBit(bytes, bit) {
  const out = Uint8Array.from(bytes);
  out[bit >> 3] ^= 1 << (bit & 7);
  return out;
}

// z coefficient n of polynomial i, stored as gamma1 - z in zBits little-endian bits.
function setZ(set, sig, i, n, value) {
  const p = sets[set];
  const out = Uint8Array.from(sig);
  const stored = p.gamma1 - value;
  const start = p.cTilde * 8 + (i * 256 + n) * p.zBits;
  for (let b = 0; b < p.zBits; b++) {
    const bit = start + b;
    out[bit >> 3] = (out[bit >> 3] & ~(1 << (bit & 7))) | (((stored >> b) & 1) << (bit & 7));
  }
  return out;
}

function hintRegion(set, sig) {
  const p = sets[set];
  return { start: sig.length - p.omega - p.k, omega: p.omega, k: p.k };
}

function malformedHints(set, keyId, sig, msg, opts = {}) {
  const { start, omega, k } = hintRegion(set, sig);
  const counts = Array.from({ length: k }, (_, i) => sig[start + omega + i]);
  const total = counts[k - 1];
  const edit = (f) => {
    const out = Uint8Array.from(sig);
    f(out);
    return out;
  };
  // A polynomial with at least two hints, to break their order.
  let poly = 0;
  while ((counts[poly] - (poly ? counts[poly - 1] : 0)) < 2) poly++;
  const first = start + (poly ? counts[poly - 1] : 0);
  check(total < omega && counts[0] > 0, `${set}: base signature has room for hint edits`);
  const c = UPDATE_CONTEXT;
  addCase(`${set}/hint-repeated-index`, keyId, 'malformed', c, msg,
    edit((s) => { s[first + 1] = s[first]; }), opts);
  addCase(`${set}/hint-falling-index`, keyId, 'malformed', c, msg,
    edit((s) => { [s[first], s[first + 1]] = [s[first + 1], s[first]]; }), opts);
  addCase(`${set}/hint-count-falls`, keyId, 'malformed', c, msg,
    edit((s) => { s[start + omega + 1] = counts[0] - 1; }), opts);
  addCase(`${set}/hint-count-over-omega`, keyId, 'malformed', c, msg,
    edit((s) => { s[start + omega + k - 1] = omega + 1; }), opts);
  addCase(`${set}/hint-padding-not-zero`, keyId, 'malformed', c, msg,
    edit((s) => { s[start + omega - 1] = 1; }), opts);
}

// ML-DSA-44, the update signature.
addKey('ML-DSA-44', 'k44a', seedBytes(1, 32));
addKey('ML-DSA-44', 'k44b', seedBytes(2, 32));
for (const [n, entropy] of [[1, false], [32, false], [33, seedBytes(3, 32)], [136, false], [1000, seedBytes(4, 32)], [65536, false], [263554, false]]) {
  const msg = pattern(n);
  addCase(`ML-DSA-44/update-context-${n}`, 'k44a', 'accept', UPDATE_CONTEXT, msg, sign('k44a', msg, UPDATE_CONTEXT, entropy), { asPattern: n > 64 });
}
{
  const msg = ascii('marvek 0.1.0 for linux-x86_64');
  const good = sign('k44b', msg, UPDATE_CONTEXT);
  addCase('ML-DSA-44/update-context-text', 'k44b', 'accept', UPDATE_CONTEXT, msg, good);
  addCase('ML-DSA-44/empty-context', 'k44b', 'accept', new Uint8Array(0), msg, sign('k44b', msg, new Uint8Array(0)));
  const longCtx = seedBytes(5, 255);
  addCase('ML-DSA-44/context-255', 'k44b', 'accept', longCtx, msg, sign('k44b', msg, longCtx));
  addCase('ML-DSA-44/context-256', 'k44b', 'context', seedBytes(5, 256), msg, sign('k44b', msg, longCtx));

  addCase('ML-DSA-44/signed-without-context', 'k44b', 'mismatch', UPDATE_CONTEXT, msg, sign('k44b', msg, new Uint8Array(0)));
  addCase('ML-DSA-44/signed-other-context', 'k44b', 'mismatch', UPDATE_CONTEXT, msg, sign('k44b', msg, ascii('marvek.update.signature.v1')));
  addCase('ML-DSA-44/checked-without-context', 'k44b', 'mismatch', new Uint8Array(0), msg, good);
  addCase('ML-DSA-44/prehash-form', 'k44b', 'mismatch', UPDATE_CONTEXT, msg,
    ml_dsa44.prehash(sha256).sign(msg, keys.get('k44b').secretKey, { context: UPDATE_CONTEXT, extraEntropy: false }));
  addCase('ML-DSA-44/internal-form', 'k44b', 'mismatch', UPDATE_CONTEXT, msg,
    ml_dsa44.internal.sign(msg, keys.get('k44b').secretKey, { extraEntropy: false }));
  addCase('ML-DSA-44/other-key', 'k44a', 'mismatch', UPDATE_CONTEXT, msg, good);

  for (const bit of [0, 255, 8 * 32 + 3, 8 * 1000 + 5, 8 * 2335 + 7]) {
    addCase(`ML-DSA-44/signature-bit-${bit}`, 'k44b', bit < 256 ? 'mismatch' : 'reject', UPDATE_CONTEXT, msg, flipBit(good, bit));
  }
  for (const bit of [0, 8 * 31 + 7, 8 * 32, 8 * 1311 + 7]) {
    addCase(`ML-DSA-44/key-bit-${bit}`, 'k44b', 'mismatch', UPDATE_CONTEXT, msg, good, { pk: flipBit(keys.get('k44b').publicKey, bit) });
  }
  for (const bit of [0, 8 * msg.length - 1]) {
    addCase(`ML-DSA-44/message-bit-${bit}`, 'k44b', 'mismatch', UPDATE_CONTEXT, flipBit(msg, bit), good);
  }
  const p = sets['ML-DSA-44'];
  for (const [i, n, value] of [[0, 0, p.gamma1 - p.beta], [3, 255, -(p.gamma1 - p.beta)], [1, 17, p.gamma1]]) {
    addCase(`ML-DSA-44/z-${i}-${n}-${value}`, 'k44b', 'malformed', UPDATE_CONTEXT, msg, setZ('ML-DSA-44', good, i, n, value));
  }
  malformedHints('ML-DSA-44', 'k44b', good, msg);
  addCase('ML-DSA-44/signature-short', 'k44b', 'length', UPDATE_CONTEXT, msg, good.subarray(0, 2419));
  addCase('ML-DSA-44/signature-long', 'k44b', 'length', UPDATE_CONTEXT, msg, Uint8Array.from([...good, 0]));
  addCase('ML-DSA-44/key-short', 'k44b', 'length', UPDATE_CONTEXT, msg, good, { pk: keys.get('k44b').publicKey.subarray(0, 1311) });
  addCase('ML-DSA-44/key-long', 'k44b', 'length', UPDATE_CONTEXT, msg, good, { pk: Uint8Array.from([...keys.get('k44b').publicKey, 0]) });
}

// ML-DSA-65, the same code with the other parameters.
addKey('ML-DSA-65', 'k65', seedBytes(6, 32));
{
  const msg = pattern(1000);
  const good = sign('k65', msg, UPDATE_CONTEXT);
  addCase('ML-DSA-65/update-context-1000', 'k65', 'accept', UPDATE_CONTEXT, msg, good, { asPattern: true });
  const short = pattern(1);
  addCase('ML-DSA-65/empty-context-1', 'k65', 'accept', new Uint8Array(0), short, sign('k65', short, new Uint8Array(0), seedBytes(7, 32)));
  addCase('ML-DSA-65/signed-other-context', 'k65', 'mismatch', UPDATE_CONTEXT, msg, sign('k65', msg, ascii('other')), { asPattern: true });
  addCase('ML-DSA-65/signature-bit-100', 'k65', 'mismatch', UPDATE_CONTEXT, msg, flipBit(good, 100), { asPattern: true });
  const p = sets['ML-DSA-65'];
  addCase('ML-DSA-65/z-out-of-bound', 'k65', 'malformed', UPDATE_CONTEXT, msg, setZ('ML-DSA-65', good, 4, 9, p.gamma1 - p.beta), { asPattern: true });
  malformedHints('ML-DSA-65', 'k65', good, msg, { asPattern: true });
}

writeVectors('./ml_dsa.txt', [
  'ML-DSA verification vectors made by tools/vectors/ml_dsa.mjs with @noble/post-quantum (see package-lock.json).',
  'Generated: do not edit. "@N" is the N-byte pattern (i * 167 + 41) mod 256; "-" is empty.',
  'key <id> <parameter set> <public key>',
  'case <name> <key id>[:<public key to use instead>] <accept|mismatch|malformed|length|context|reject> <context> <message> <signature>',
], lines);

// ML-DSA-65 key generation and hedged signing: for fixed seeds, contexts and randomness, the
// reference's keys (public and expanded private) and signatures; each signature verifies.
{
  const signLines = [];
  const ctx255 = seedBytes(40, 255);
  const signers = [
    ['s1', seedBytes(30, 32), [[new Uint8Array(0), pattern(0), new Uint8Array(32)], [UPDATE_CONTEXT, pattern(1024), seedBytes(31, 32)]]],
    ['s2', seedBytes(32, 32), [[ctx255, pattern(1), seedBytes(33, 32)], [ascii('identity'), pattern(3000), seedBytes(34, 32)]]],
    ['s3', new Uint8Array(32), [[new Uint8Array(0), pattern(64), seedBytes(35, 32)]]],
  ];
  for (const [id, seed, signings] of signers) {
    const { publicKey, secretKey } = ml_dsa65.keygen(seed);
    check(publicKey.length === 1952 && secretKey.length === 4032, `${id}: key sizes`);
    signLines.push(`key ${id} ${hex(seed)} ${hex(publicKey)} ${hex(secretKey)}`);
    for (const [ctx, msg, rnd] of signings) {
      const sig = ml_dsa65.sign(msg, secretKey, { context: ctx, extraEntropy: rnd });
      check(sig.length === 3309 && ml_dsa65.verify(sig, msg, publicKey, { context: ctx }), `${id}: signature verifies`);
      signLines.push(`sign ${id} ${hex(ctx) || '-'} ${messageField(msg, true)} ${hex(rnd)} ${hex(sig)}`);
    }
  }
  let refused = false;
  try {
    ml_dsa65.sign(pattern(1), ml_dsa65.keygen(seedBytes(30, 32)).secretKey, { context: seedBytes(40, 256) });
  } catch {
    refused = true;
  }
  check(refused, 'a 256-byte context is refused');
  writeVectors('./ml_dsa_sign.txt', [
    'ML-DSA-65 signing vectors made by tools/vectors/ml_dsa.mjs with @noble/post-quantum (see package-lock.json).',
    'Generated: do not edit. "@N" is the N-byte pattern (i * 167 + 41) mod 256; "-" is empty.',
    'key <id> <seed xi> <public key> <private key>',
    'sign <key id> <context> <message> <randomness> <signature>',
  ], signLines);
}
