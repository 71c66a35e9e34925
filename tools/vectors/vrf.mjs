// ECVRF-EDWARDS25519-SHA512-TAI (RFC 9381, suite 0x03) proofs, written step by step from the RFC
// over @noble/curves point arithmetic and @noble/hashes SHA-512: valid proofs with their outputs,
// and refused ones (flipped bits, s >= L, keys of small order or in a non-canonical encoding,
// proofs of the wrong length). The reference verifier below confirms every verdict.
import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, numberToBytesLE } from '@noble/curves/utils.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { ascii, check, hex, pattern, seedBytes, writeVectors } from './common.mjs';

const Point = ed25519.Point;
const { p: P, n: L } = Point.CURVE();
const B = Point.BASE;
const mod = (a, m) => ((a % m) + m) % m;
const SUITE = 0x03;
const cat = (...parts) => Uint8Array.from(parts.flatMap((x) => [...x]));

// RFC 8032 decoding: canonical y, x = 0 only with sign 0; null when there is no point.
function stringToPoint(bytes) {
  try {
    return Point.fromBytes(bytes, false);
  } catch {
    return null;
  }
}

// Section 5.4.1.1, try-and-increment.
function encodeToCurve(pkString, alpha) {
  for (let ctr = 0; ctr < 256; ctr++) {
    const hash = sha512(cat([SUITE, 0x01], pkString, alpha, [ctr, 0x00]));
    const h = stringToPoint(hash.subarray(0, 32));
    if (h) return h.clearCofactor();
  }
  throw new Error('no point found');
}

// Section 5.4.3, the first 16 bytes as an integer.
function challenge(...points) {
  const hash = sha512(cat([SUITE, 0x02], ...points.map((q) => q.toBytes()), [0x00]));
  return bytesToNumberLE(hash.subarray(0, 16));
}

const proofToHash = (gamma) => sha512(cat([SUITE, 0x03], gamma.clearCofactor().toBytes(), [0x00]));

function keyFromSecret(sk) {
  const hashed = sha512(sk);
  const a = hashed.slice(0, 32);
  a[0] &= 248;
  a[31] &= 127;
  a[31] |= 64;
  const x = mod(bytesToNumberLE(a), L);
  return { x, prefix: hashed.subarray(32), pk: B.multiply(x).toBytes() };
}

function prove(sk, alpha) {
  const { x, prefix, pk } = keyFromSecret(sk);
  const Y = stringToPoint(pk);
  const H = encodeToCurve(pk, alpha);
  const gamma = H.multiply(x);
  const k = mod(bytesToNumberLE(sha512(cat(prefix, H.toBytes()))), L);
  const c = challenge(Y, H, gamma, B.multiply(k), H.multiply(k));
  const s = mod(k + c * x, L);
  return { pk, proof: cat(gamma.toBytes(), numberToBytesLE(c, 16), numberToBytesLE(s, 32)) };
}

// Section 5.3 with key validation (Y not of small order); the output or null.
function verify(pk, alpha, proof) {
  if (pk.length !== 32 || proof.length !== 80) return null;
  const Y = stringToPoint(pk);
  if (!Y || Y.isSmallOrder()) return null;
  const gamma = stringToPoint(proof.subarray(0, 32));
  if (!gamma) return null;
  const c = bytesToNumberLE(proof.subarray(32, 48));
  const s = bytesToNumberLE(proof.subarray(48, 80));
  if (s >= L) return null;
  const H = encodeToCurve(pk, alpha);
  const U = B.multiplyUnsafe(s).subtract(Y.multiplyUnsafe(c));
  const V = H.multiplyUnsafe(s).subtract(gamma.multiplyUnsafe(c));
  return challenge(Y, H, gamma, U, V) === c ? proofToHash(gamma) : null;
}

const lines = [];
// expect: accept (with the output), or what is refused: key, length, malformed, mismatch.
function addCase(name, expect, pk, alpha, proof) {
  const output = verify(pk, alpha, proof);
  check((output !== null) === (expect === 'accept'), `${name}: reference verdict`);
  lines.push(`case ${name} ${expect} ${hex(pk)} ${hex(alpha) || '-'} ${hex(proof)} ${output ? hex(output) : '-'}`);
}

const flip = (bytes, bit) => {
  const out = Uint8Array.from(bytes);
  out[bit >> 3] ^= 1 << (bit & 7);
  return out;
};

// The first example key of RFC 8032, whose proofs RFC 9381 lists.
const rfcKey = Uint8Array.from(Buffer.from('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60', 'hex'));
const valid = [
  ['rfc-key-empty', rfcKey, new Uint8Array(0)],
  ['rfc-key-72', rfcKey, Uint8Array.of(0x72)],
  ['label-alice', seedBytes(50, 32), ascii('marvek.kt.label.v1:alice@example.org')],
  ['label-1000', seedBytes(51, 32), pattern(1000)],
];
const proofs = [];
for (const [name, sk, alpha] of valid) {
  const { pk, proof } = prove(sk, alpha);
  proofs.push({ pk, proof, alpha });
  addCase(name, 'accept', pk, alpha, proof);
}

const { pk, proof, alpha } = proofs[2];
for (const bit of [0, 100, 255]) addCase(`gamma-bit-${bit}`, 'reject', pk, alpha, flip(proof, bit));
for (const bit of [256, 300, 383]) addCase(`c-bit-${bit}`, 'mismatch', pk, alpha, flip(proof, bit));
for (const bit of [384, 500]) addCase(`s-bit-${bit}`, 'reject', pk, alpha, flip(proof, bit));
addCase('s-bit-639', 'malformed', pk, alpha, flip(proof, 639));
{
  // s + L still names the same scalar but is refused.
  const s = bytesToNumberLE(proof.subarray(48, 80));
  addCase('s-plus-L', 'malformed', pk, alpha, cat(proof.subarray(0, 48), numberToBytesLE(s + L, 32)));
  addCase('s-is-L', 'malformed', pk, alpha, cat(proof.subarray(0, 48), numberToBytesLE(L, 32)));
}
addCase('other-alpha', 'mismatch', pk, ascii('marvek.kt.label.v1:bob@example.org'), proof);
addCase('other-key', 'mismatch', proofs[3].pk, alpha, proof);
// Keys of small order: the identity, the point of order 2, one of order 4 and one of order 8.
const smallOrder = [
  '0100000000000000000000000000000000000000000000000000000000000000',
  'ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
  '0000000000000000000000000000000000000000000000000000000000000000',
  'c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a',
];
for (const [i, key] of smallOrder.entries()) {
  const k = Uint8Array.from(Buffer.from(key, 'hex'));
  check(stringToPoint(k)?.isSmallOrder() ?? false, `small-order key ${i}`);
  addCase(`key-small-order-${i}`, 'key', k, alpha, proof);
}
{
  // Only y < 19 has a second encoding below 2^255: y = p + 1 is the identity's y written again.
  const nonCanonical = numberToBytesLE(P + 1n, 32);
  check(stringToPoint(nonCanonical) === null, 'non-canonical key refused by the reference');
  addCase('key-non-canonical', 'key', nonCanonical, alpha, proof);
  addCase('key-not-on-curve', 'key', numberToBytesLE(2n, 32), alpha, proof);
  check(stringToPoint(numberToBytesLE(2n, 32)) === null, 'y = 2 is not on the curve');
}
addCase('key-short', 'length', pk.subarray(0, 31), alpha, proof);
addCase('proof-79', 'length', pk, alpha, proof.subarray(0, 79));
addCase('proof-81', 'length', pk, alpha, cat(proof, [0]));

writeVectors('./vrf.txt', [
  'ECVRF-EDWARDS25519-SHA512-TAI vectors made by tools/vectors/vrf.mjs over @noble/curves and @noble/hashes.',
  'Generated: do not edit. "-" is empty. reject: the reason depends on where the flipped bit lands.',
  'case <name> <accept|key|length|malformed|mismatch|reject> <public key> <alpha> <proof> <output>',
], lines);
