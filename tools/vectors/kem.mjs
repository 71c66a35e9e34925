// Key-encapsulation and HPKE vectors. ML-KEM-768 and X-Wing come from two independent
// implementations, @noble/post-quantum and the mlkem / @hpke/hybridkem-x-wing pair; every value
// is written only when both agree. HPKE (X-Wing, HKDF-SHA256, ChaCha20-Poly1305 or AES-128-GCM)
// comes from @hpke/core, and each sealed message and export is confirmed by its recipient side.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { ml_kem768_x25519 as nobleXWing } from '@noble/post-quantum/hybrid.js';
import { MlKem768 } from 'mlkem';
import { XWing } from '@hpke/hybridkem-x-wing';
import { Aes128Gcm, CipherSuite, HkdfSha256 } from '@hpke/core';
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { ascii, check, hex, messageField, pattern, seedBytes, writeVectors } from './common.mjs';

const lines = [];
const same = (a, b) => hex(a) === hex(b);
const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const bytes = (buffer) => new Uint8Array(buffer);

async function throws(f) {
  try {
    await f();
    return false;
  } catch {
    return true;
  }
}

function flipByte(data, index) {
  const out = Uint8Array.from(data);
  out[index] ^= 0x01;
  return out;
}

// ---- ML-KEM-768 ----

const mlkem = new MlKem768();

// mlkem d z ek dk m ct ss
// mlkem-reject name ct ss   (a changed ciphertext: the implicit-rejection secret)
for (let tag = 1; tag <= 4; tag++) {
  const d = seedBytes(tag, 32);
  const z = seedBytes(tag + 100, 32);
  const m = seedBytes(tag + 200, 32);
  const noble = ml_kem768.keygen(concat(d, z));
  const [pk, sk] = await mlkem.deriveKeyPair(concat(d, z));
  check(same(noble.publicKey, pk) && same(noble.secretKey, sk), `ML-KEM keygen ${tag}`);
  const enc = ml_kem768.encapsulate(pk, m);
  const [ct, ss] = await mlkem.encap(pk, m);
  check(same(enc.cipherText, ct) && same(enc.sharedSecret, ss), `ML-KEM encaps ${tag}`);
  check(same(ml_kem768.decapsulate(ct, sk), ss), `ML-KEM decaps ${tag}`);
  const name = `mlkem${tag}`;
  lines.push(`mlkem ${name} ${hex(d)} ${hex(z)} ${hex(pk)} ${hex(sk)} ${hex(m)} ${hex(ct)} ${hex(ss)}`);
  for (const index of [0, 700, ct.length - 1]) {
    const changed = flipByte(ct, index);
    const rejected = ml_kem768.decapsulate(changed, sk);
    check(same(rejected, await mlkem.decap(changed, sk)), `ML-KEM rejection ${tag}/${index}`);
    check(!same(rejected, ss), `ML-KEM rejection differs ${tag}/${index}`);
    lines.push(`mlkem-reject ${name} ${hex(changed)} ${hex(rejected)}`);
  }
}

// ---- X-Wing ----

const xwing = new XWing();
const xwingKeys = [];

async function hpkeXWingKey(seed) {
  const pair = await xwing.generateKeyPairDerand(seed);
  return bytes(await xwing.serializePublicKey(pair.publicKey));
}

// xwing name seed pk eseed ct ss
// xwing-reject name ct ss
for (let tag = 1; tag <= 4; tag++) {
  const seed = seedBytes(tag + 300, 32);
  const eseed = seedBytes(tag + 400, 64);
  const noble = nobleXWing.keygen(seed);
  const pk = await hpkeXWingKey(seed);
  check(same(noble.publicKey, pk), `X-Wing keygen ${tag}`);
  check(same(noble.secretKey, seed), `X-Wing secret key is the seed ${tag}`);
  const enc = nobleXWing.encapsulate(pk, eseed);
  const other = await xwing.encap({ recipientPublicKey: await xwing.deserializePublicKey(pk), ekm: eseed });
  check(same(enc.cipherText, bytes(other.enc)), `X-Wing ciphertext ${tag}`);
  check(same(enc.sharedSecret, bytes(other.sharedSecret)), `X-Wing secret ${tag}`);
  const privateKey = await xwing.deserializePrivateKey(seed);
  const decap = async (ct) => bytes(await xwing.decap({ recipientKey: privateKey, enc: ct }));
  check(same(nobleXWing.decapsulate(enc.cipherText, seed), enc.sharedSecret), `X-Wing decaps ${tag}`);
  check(same(await decap(enc.cipherText), enc.sharedSecret), `X-Wing hpke decaps ${tag}`);
  const name = `xwing${tag}`;
  xwingKeys.push({ seed, pk });
  lines.push(`xwing ${name} ${hex(seed)} ${hex(pk)} ${hex(eseed)} ${hex(enc.cipherText)} ${hex(enc.sharedSecret)}`);
  // A changed ML-KEM byte is rejected implicitly; the X25519 share is taken as it is.
  for (const index of [1, 1087, 1100]) {
    const changed = flipByte(enc.cipherText, index);
    const ss = nobleXWing.decapsulate(changed, seed);
    check(same(ss, await decap(changed)), `X-Wing changed ciphertext ${tag}/${index}`);
    check(!same(ss, enc.sharedSecret), `X-Wing changed secret differs ${tag}/${index}`);
    lines.push(`xwing-reject ${name} ${hex(changed)} ${hex(ss)}`);
  }
}

// Refusals, each refused by both references.
//   refuse-key name kind key          encapsulation to the key fails (mlkem-key: a bare ML-KEM key)
//   refuse-ct name kind seed ct       decapsulation fails
// kind: modulus (InvalidPublicKey from the key check), length, x25519 (an all-zero or low-order
// X25519 share).
const lowOrder = [
  '0000000000000000000000000000000000000000000000000000000000000000',
  '0100000000000000000000000000000000000000000000000000000000000000',
  'e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800',
  '5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157',
  'ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
  'edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
].map((h) => Uint8Array.from(Buffer.from(h, 'hex')));

const eseed = seedBytes(499, 64);
async function hpkeEncapRefused(pk) {
  return throws(async () => xwing.encap({ recipientPublicKey: await xwing.deserializePublicKey(pk), ekm: eseed }));
}

function withCoefficient(key, index, value) {
  // Coefficient `index` of the 12-bit packing of the first 1,152 bytes.
  const out = Uint8Array.from(key);
  const byte = Math.floor(index / 2) * 3;
  if (index % 2 === 0) {
    out[byte] = value & 0xff;
    out[byte + 1] = (out[byte + 1] & 0xf0) | (value >> 8);
  } else {
    out[byte + 1] = (out[byte + 1] & 0x0f) | ((value & 0x0f) << 4);
    out[byte + 2] = value >> 4;
  }
  return out;
}

const { pk: basePk, seed: baseSeed } = xwingKeys[0];
const mlkemPk = basePk.subarray(0, 1184);
for (const [name, index, value] of [
  ['coefficient-3329-first', 0, 3329],
  ['coefficient-3329-odd', 1, 3329],
  ['coefficient-4095-last', 767, 4095],
]) {
  const bad = withCoefficient(mlkemPk, index, value);
  check(await throws(() => ml_kem768.encapsulate(bad, eseed.subarray(0, 32))), `noble ML-KEM ${name}`);
  check(await throws(() => mlkem.encap(bad, eseed.subarray(0, 32))), `mlkem ${name}`);
  lines.push(`refuse-key mlkem-${name} mlkem-key modulus ${hex(bad)}`);
  const badX = concat(bad, basePk.subarray(1184));
  check(await throws(() => nobleXWing.encapsulate(badX, eseed)), `noble X-Wing ${name}`);
  check(await hpkeEncapRefused(badX), `hpke X-Wing ${name}`);
  lines.push(`refuse-key xwing-${name} xwing-key modulus ${hex(badX)}`);
}
// One coefficient of 3,328, the largest allowed, is accepted by both.
{
  const edge = concat(withCoefficient(mlkemPk, 5, 3328), basePk.subarray(1184));
  check(!(await throws(() => nobleXWing.encapsulate(edge, eseed))), 'noble X-Wing accepts 3328');
  check(!(await hpkeEncapRefused(edge)), 'hpke X-Wing accepts 3328');
  const enc = nobleXWing.encapsulate(edge, eseed);
  lines.push(`accept-key xwing-coefficient-3328 ${hex(edge)} ${hex(eseed)} ${hex(enc.cipherText)} ${hex(enc.sharedSecret)}`);
}
for (const size of [1215, 1217, 0]) {
  const bad = size <= basePk.length ? basePk.subarray(0, size) : concat(basePk, new Uint8Array(size - basePk.length));
  check(await throws(() => nobleXWing.encapsulate(bad, eseed)), `noble X-Wing ${size}-byte key`);
  check(await throws(() => xwing.deserializePublicKey(bad)), `hpke X-Wing ${size}-byte key`);
  lines.push(`refuse-key xwing-size-${size} xwing-key length ${hex(bad) || '-'}`);
}
for (const [i, point] of lowOrder.entries()) {
  const bad = concat(mlkemPk, point);
  check(await throws(() => nobleXWing.encapsulate(bad, eseed)), `noble X-Wing low-order key ${i}`);
  check(await hpkeEncapRefused(bad), `hpke X-Wing low-order key ${i}`);
  lines.push(`refuse-key xwing-low-order-key-${i} xwing-key x25519 ${hex(bad)}`);
  const good = nobleXWing.encapsulate(basePk, eseed).cipherText;
  const badCt = concat(good.subarray(0, 1088), point);
  check(await throws(() => nobleXWing.decapsulate(badCt, baseSeed)), `noble X-Wing low-order share ${i}`);
  const privateKey = await xwing.deserializePrivateKey(baseSeed);
  check(await throws(() => xwing.decap({ recipientKey: privateKey, enc: badCt })), `hpke X-Wing low-order share ${i}`);
  lines.push(`refuse-ct xwing-low-order-share-${i} x25519 ${hex(baseSeed)} ${hex(badCt)}`);
}

// HPKE's DeriveKeyPair for X-Wing: derive ikm seed pk
for (const ikm of [new Uint8Array(0), seedBytes(501, 32), pattern(200)]) {
  const pair = await xwing.deriveKeyPair(ikm);
  const seed = bytes(await xwing.serializePrivateKey(pair.privateKey));
  const pk = bytes(await xwing.serializePublicKey(pair.publicKey));
  check(same(nobleXWing.keygen(seed).publicKey, pk), 'derived key pair');
  lines.push(`derive ${messageField(ikm, ikm.length > 64)} ${hex(seed)} ${hex(pk)}`);
}

// ---- HPKE ----
//   hpke name aead mode seed info psk psk_id ekm enc
//   seal name seq aad pt ct        (messages sealed in order: seq is the message's number)
//   export name context length secret

const aeads = { chacha20poly1305: () => new Chacha20Poly1305(), aes128gcm: () => new Aes128Gcm() };

async function hpkeCase(name, { aead, seed, info, psk, ekm, messages, exports }) {
  const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: aeads[aead]() });
  const pk = await hpkeXWingKey(seed);
  const recipientPublicKey = await suite.kem.deserializePublicKey(pk);
  const params = { recipientPublicKey, info, ekm };
  if (psk) params.psk = { key: psk.key, id: psk.id };
  const sender = await suite.createSenderContext(params);
  const enc = bytes(sender.enc);
  const rparams = { recipientKey: await suite.kem.deserializePrivateKey(seed), enc, info };
  if (psk) rparams.psk = { key: psk.key, id: psk.id };
  const recipient = await suite.createRecipientContext(rparams);
  const mode = psk ? 'psk' : 'base';
  lines.push(`hpke ${name} ${aead} ${mode} ${hex(seed)} ${hex(info) || '-'} ${psk ? hex(psk.key) : '-'} ${psk ? hex(psk.id) : '-'} ${hex(ekm)} ${hex(enc)}`);
  const recorded = new Set(messages.map((m) => m.seq));
  const last = Math.max(...recorded);
  for (let seq = 0; seq <= last; seq++) {
    const m = messages.find((x) => x.seq === seq) ?? { aad: ascii(`Count-${seq}`), pt: ascii(`message ${seq}`) };
    const ct = bytes(await sender.seal(m.pt, m.aad));
    check(same(bytes(await recipient.open(ct, m.aad)), m.pt), `${name} opens ${seq}`);
    if (recorded.has(seq)) lines.push(`seal ${name} ${seq} ${hex(m.aad) || '-'} ${messageField(m.pt, m.pt.length > 64)} ${hex(ct)}`);
  }
  for (const { context, length } of exports) {
    const secret = bytes(await sender.export(context, length));
    check(same(secret, bytes(await recipient.export(context, length))), `${name} export`);
    lines.push(`export ${name} ${hex(context) || '-'} ${length} ${hex(secret)}`);
  }
}

const info = ascii('marvek vector info');
const psk = { key: seedBytes(601, 32), id: ascii('marvek/vector/psk-id') };
const messages = [
  { seq: 0, aad: ascii('Count-0'), pt: ascii('Beauty is truth, truth beauty') },
  { seq: 1, aad: new Uint8Array(0), pt: new Uint8Array(0) },
  { seq: 2, aad: ascii('Count-2'), pt: pattern(1024) },
  { seq: 255, aad: ascii('Count-255'), pt: ascii('the 256th message') },
];
const exports = [
  { context: new Uint8Array(0), length: 32 },
  { context: ascii('marvek/stream/v2 direct signaling'), length: 32 },
  { context: ascii('TestContext'), length: 1 },
  { context: ascii('TestContext'), length: 100 },
];
await hpkeCase('base-chacha', { aead: 'chacha20poly1305', seed: seedBytes(701, 32), info, ekm: seedBytes(702, 64), messages, exports });
await hpkeCase('psk-chacha', { aead: 'chacha20poly1305', seed: seedBytes(703, 32), info, psk, ekm: seedBytes(704, 64), messages, exports });
await hpkeCase('psk-chacha-empty-info', { aead: 'chacha20poly1305', seed: seedBytes(705, 32), info: new Uint8Array(0), psk, ekm: seedBytes(706, 64), messages: messages.slice(0, 1), exports: exports.slice(0, 1) });
await hpkeCase('base-aesgcm', { aead: 'aes128gcm', seed: seedBytes(707, 32), info, ekm: seedBytes(708, 64), messages, exports });

// The refusals that the unit tests check are refusals of the reference too: opening with a
// changed psk, psk id, info or ciphertext bit, and a psk without its id or the reverse.
{
  const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
  const seed = seedBytes(703, 32);
  const recipientPublicKey = await suite.kem.deserializePublicKey(await hpkeXWingKey(seed));
  const sender = await suite.createSenderContext({ recipientPublicKey, info, psk, ekm: seedBytes(704, 64) });
  const aad = ascii('Count-0');
  const ct = bytes(await sender.seal(ascii('x'), aad));
  const enc = bytes(sender.enc);
  const recipientKey = await suite.kem.deserializePrivateKey(seed);
  const opens = async (p, c = ct) => !(await throws(async () => (await suite.createRecipientContext({ recipientKey, enc, ...p })).open(c, aad)));
  check(await opens({ info, psk }), 'HPKE opens');
  check(!(await opens({ info, psk: { key: flipByte(psk.key, 0), id: psk.id } })), 'HPKE wrong psk');
  check(!(await opens({ info, psk: { key: psk.key, id: ascii('x') } })), 'HPKE wrong psk id');
  check(!(await opens({ info: ascii('x'), psk })), 'HPKE wrong info');
  check(!(await opens({ info, psk }, flipByte(ct, 0))), 'HPKE flipped ciphertext');
  check(!(await opens({ info, psk: { key: psk.key, id: new Uint8Array(0) } })), 'HPKE psk without id');
  check(!(await opens({ info, psk: { key: new Uint8Array(0), id: psk.id } })), 'HPKE id without psk');
}

writeVectors('./kem.txt', [
  'ML-KEM-768, X-Wing and HPKE vectors; generated by kem.mjs from @noble/post-quantum, mlkem,',
  '@hpke/hybridkem-x-wing, @hpke/core and @hpke/chacha20poly1305. Do not edit.',
], lines);
