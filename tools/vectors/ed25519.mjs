// Strict Ed25519 vectors, built with @noble/curves point arithmetic and @noble/hashes SHA-512:
// the RFC 8032 examples (accepted), and keys, R values and S values that a strict verifier must
// refuse even where a lenient or cofactored one accepts. Each case states the strict verdict by
// construction; the script checks the property that makes the case interesting against the
// reference (for example that its cofactored check accepts).
import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, numberToBytesLE } from '@noble/curves/utils.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { ascii, check, hex, writeVectors } from './common.mjs';

const Point = ed25519.Point;
const { p, n: L } = Point.CURVE();
const B = Point.BASE;
const mod = (a, m) => ((a % m) + m) % m;
const lines = [];

// expect: accept, key (public key refused), r-or-s (R or S refused), mismatch (equation fails).
function addCase(name, expect, pk, sig, msg) {
  lines.push(`case ${name} ${expect} ${hex(pk)} ${hex(sig)} ${hex(msg) || '-'}`);
}

const lenient = (sig, msg, pk) => {
  try {
    return ed25519.verify(sig, msg, pk, { zip215: true });  // cofactored, any encoding
  } catch {
    return false;
  }
};

// Raw signing with a chosen scalar a, nonce r and key encoding, so that keys and R values off
// the prime-order subgroup can be signed for.
function rawSign(a, r, Aenc, msg, { rOffset = Point.ZERO, s = null } = {}) {
  const R = B.multiply(r).add(rOffset);
  const Renc = R.toBytes();
  const k = mod(bytesToNumberLE(sha512(Uint8Array.from([...Renc, ...Aenc, ...msg]))), L);
  const S = s ?? mod(r + k * a, L);
  return { sig: Uint8Array.from([...Renc, ...numberToBytesLE(S, 32)]), k };
}

// RFC 8032 section 7.1, tests 1 to 3: the reference must reproduce them from the secret keys.
const rfc = [
  ['9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60',
   'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a', '',
   'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b'],
  ['4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb',
   '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c', '72',
   '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00'],
  ['c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7',
   'fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025', 'af82',
   '6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a'],
];
rfc.forEach(([sk, pk, msg, sig], i) => {
  const skb = Buffer.from(sk, 'hex');
  check(hex(ed25519.getPublicKey(skb)) === pk, `RFC 8032 test ${i + 1} public key`);
  check(hex(ed25519.sign(Buffer.from(msg, 'hex'), skb)) === sig, `RFC 8032 test ${i + 1} signature`);
  addCase(`rfc8032-test-${i + 1}`, 'accept', Buffer.from(pk, 'hex'), Buffer.from(sig, 'hex'), Buffer.from(msg, 'hex'));
});

const a = mod(bytesToNumberLE(sha512(ascii('marvek ed25519 vector key'))), L);
const A = B.multiply(a);
const Aenc = A.toBytes();
const msg = ascii('marvek update');
const good = rawSign(a, 12345n, Aenc, msg).sig;
check(ed25519.verify(good, msg, Aenc, { zip215: false }), 'base signature verifies');
addCase('base', 'accept', Aenc, good, msg);
addCase('message-changed', 'mismatch', Aenc, good, ascii('marvek updatE'));
addCase('signature-bit-flipped', 'mismatch', Aenc, Uint8Array.from(good, (v, i) => (i === 40 ? v ^ 1 : v)), msg);

// The torsion subgroup, from a point off the prime-order subgroup: [l]P has order dividing 8.
let T8 = null;
for (let y = 2n; T8 === null && y < 1000n; y++) {
  let P;
  try {
    P = Point.fromBytes(numberToBytesLE(y, 32), false);
  } catch {
    continue;  // not a point
  }
  const t = P.multiplyUnsafe(L - 1n).add(P);  // the reference takes scalars below l only
  if (!t.multiplyUnsafe(4n).is0()) T8 = t;  // order exactly 8
}
check(T8 !== null, 'found a point of order 8');
const torsion = Array.from({ length: 8 }, (_, i) => (i === 0 ? Point.ZERO : T8.multiplyUnsafe(BigInt(i))));
torsion.forEach((T, i) => {
  const enc = T.toBytes();
  check(T.isSmallOrder(), `torsion point ${i} has small order`);
  addCase(`small-order-key-${i}`, 'key', enc, good, msg);
  addCase(`small-order-r-${i}`, 'r-or-s', Aenc, Uint8Array.from([...enc, ...good.subarray(32)]), msg);
});
// A small-order key with R = identity and S = 0 satisfies the equation whenever [k]A is the
// identity; a lenient verifier takes it for any message.
{
  const id = Point.ZERO.toBytes();
  const zeroSig = Uint8Array.from([...id, ...new Uint8Array(32)]);
  check(lenient(zeroSig, msg, id), 'identity key with zero signature passes a lenient check');
  addCase('identity-key-zero-signature', 'key', id, zeroSig, msg);
}

// Non-canonical encodings: y + p for every small y that is on the curve, and x = 0 with the
// sign bit set.
for (let y = 0n; y < 19n; y++) {
  let P;
  try {
    P = Point.fromBytes(numberToBytesLE(y, 32), false);
  } catch {
    continue;
  }
  for (const sign of [0, 1]) {
    const enc = numberToBytesLE(y + p, 32);
    enc[31] |= sign << 7;
    if (sign === 1 && P.toAffine().x === 0n) continue;  // covered below
    addCase(`non-canonical-key-y${y}-sign${sign}`, 'key', enc, good, msg);
    addCase(`non-canonical-r-y${y}-sign${sign}`, 'r-or-s', Aenc, Uint8Array.from([...enc, ...good.subarray(32)]), msg);
  }
}
for (const y of [1n, p - 1n]) {
  const enc = numberToBytesLE(y, 32);
  enc[31] |= 0x80;
  addCase(`negative-zero-x-key-y${y === 1n ? '1' : 'minus1'}`, 'key', enc, good, msg);
}
// A y that is not on the curve at all.
{
  let y = 2n;
  for (;; y++) {
    try {
      Point.fromBytes(numberToBytesLE(y, 32), false);
    } catch {
      break;
    }
  }
  addCase('not-a-point-key', 'key', numberToBytesLE(y, 32), good, msg);
  addCase('not-a-point-r', 'r-or-s', Aenc, Uint8Array.from([...numberToBytesLE(y, 32), ...good.subarray(32)]), msg);
}

// Mixed-order keys A + T: with 8 | k the cofactorless equation holds too, so only the subgroup
// check refuses the key; with 8 not dividing k only the cofactored equation holds.
{
  const Amixed = A.add(T8);
  const AmixedEnc = Amixed.toBytes();
  check(!Amixed.isTorsionFree() && !Amixed.isSmallOrder(), 'mixed-order key');
  let found = { divisible: null, other: null };
  for (let i = 0; !found.divisible || !found.other; i++) {
    const m = ascii(`mixed order ${i}`);
    const { sig, k } = rawSign(a, 777n + BigInt(i), AmixedEnc, m);
    if (k % 8n === 0n && !found.divisible) found.divisible = { sig, m };
    if (k % 8n !== 0n && !found.other) found.other = { sig, m };
  }
  // [S]B - [k](A + T) = R - [k]T, which is R exactly when 8 | k.
  check(lenient(found.divisible.sig, found.divisible.m, AmixedEnc), 'mixed key, 8 | k, lenient accepts');
  addCase('mixed-order-key-equation-holds', 'key', AmixedEnc, found.divisible.sig, found.divisible.m);
  check(lenient(found.other.sig, found.other.m, AmixedEnc), 'mixed key, cofactored accepts');
  addCase('mixed-order-key-cofactored-only', 'key', AmixedEnc, found.other.sig, found.other.m);
}
// R with a small-order component: the cofactored equation holds, the cofactorless one does not.
for (const [i, T] of [[1, torsion[1]], [4, torsion[4]]]) {
  const { sig } = rawSign(a, 999n + BigInt(i), Aenc, msg, { rOffset: T });
  check(lenient(sig, msg, Aenc), `mixed R ${i}: cofactored accepts`);
  addCase(`mixed-order-r-${i}`, 'r-or-s', Aenc, sig, msg);
}

// S at or above l, including S + l for a valid S (which reduces to a verifying signature).
{
  const S = bytesToNumberLE(good.subarray(32));
  const withS = (s) => Uint8Array.from([...good.subarray(0, 32), ...numberToBytesLE(s, 32)]);
  addCase('s-plus-order', 'r-or-s', Aenc, withS(S + L), msg);
  addCase('s-equals-order', 'r-or-s', Aenc, withS(L), msg);
  addCase('s-all-ones', 'r-or-s', Aenc, withS((1n << 256n) - 1n), msg);
}

writeVectors('./ed25519.txt', [
  'Strict Ed25519 vectors made by tools/vectors/ed25519.mjs with @noble/curves (see package-lock.json).',
  'Generated: do not edit. "-" is an empty message.',
  'case <name> <accept|key|r-or-s|mismatch> <public key> <signature> <message>',
], lines);
