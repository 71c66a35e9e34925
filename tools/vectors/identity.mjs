// Identity record vectors: composite ML-DSA-65 + Ed25519 signatures composed from
// @noble/post-quantum ML-DSA-65, @noble/curves Ed25519 and @noble/hashes SHA-512/SHA-256, the
// identity fingerprints of their keys, and one complete record of every identity kind built and
// signed from fixed seeds and randomness. Each signature is checked by the reference before it is
// written.
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { ml_kem768_x25519 as xwing } from '@noble/post-quantum/hybrid.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { ascii, check, hex, messageField, pattern, seedBytes, writeVectors } from './common.mjs';

const PREFIX = ascii('CompositeAlgorithmSignatures2025');
const COMBINATION = ascii('COMPSIG-MLDSA65-Ed25519-SHA512');

const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const lengthPrefixed = (text) => concat(Uint8Array.of(text.length), ascii(text));
const be = (value, bytes) => {
  const out = new Uint8Array(bytes);
  let v = BigInt(value);
  for (let i = bytes - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
};

const representative = (label, msg) => concat(PREFIX, COMBINATION, lengthPrefixed(label), sha512(msg));

function compositeKey(mlTag, edTag) {
  const mlSeed = seedBytes(mlTag, 32);
  const edSeed = seedBytes(edTag, 32);
  const { publicKey, secretKey } = ml_dsa65.keygen(mlSeed);
  const edPublic = ed25519.getPublicKey(edSeed);
  const encoded = concat(Uint8Array.of(0xfe, 0x01), publicKey, edPublic);
  const fingerprint = sha256(concat(lengthPrefixed('marvek/identity-fingerprint/v1'), encoded));
  return { mlSeed, edSeed, secretKey, edPublic, mlPublic: publicKey, encoded, fingerprint };
}

function compositeSign(key, label, msg, rnd) {
  const m = representative(label, msg);
  const mlSig = ml_dsa65.sign(m, key.secretKey, { context: COMBINATION, extraEntropy: rnd });
  const edSig = ed25519.sign(m, key.edSeed);
  check(ml_dsa65.verify(mlSig, m, key.mlPublic, { context: COMBINATION }), `ML-DSA half of ${label}`);
  check(ed25519.verify(edSig, m, key.edPublic), `Ed25519 half of ${label}`);
  check(mlSig.length === 3309 && edSig.length === 64, 'signature sizes');
  return { m, sig: concat(mlSig, edSig) };
}

const lines = [];
const keys = { identity: compositeKey(1, 2), signing: compositeKey(3, 4), other: compositeKey(5, 6) };
for (const [id, k] of Object.entries(keys)) {
  check(k.encoded.length === 1986, 'composite key size');
  lines.push(`key ${id} ${hex(k.mlSeed)} ${hex(k.edSeed)} ${hex(k.encoded)} ${hex(k.fingerprint)}`);
}

const signatureCases = [
  ['identity', 'marvek/device-signing-certificate/v1', new Uint8Array(0), 10],
  ['signing', 'marvek/device-certificate/v1', pattern(1327), 11],
  ['signing', 'marvek/device-revocation/v1', pattern(66), 12],
  ['other', 'marvek/account-statement/v1', pattern(94), 13],
];
for (const [id, label, msg, rndTag] of signatureCases) {
  const rnd = seedBytes(rndTag, 32);
  const { m, sig } = compositeSign(keys[id], label, msg, rnd);
  check(m.length === 127 + label.length, 'representative size');
  lines.push(`sig ${id} ${label} ${messageField(msg, msg.length > 64)} ${hex(rnd)} ${hex(m)} ${hex(sig)}`);
}

// One record of every kind, under identity key `identity` and device-signing key `signing`.
const identity = keys.identity;
const signing = keys.signing;
const credentialSeed = seedBytes(7, 32);
const credentialKey = ed25519.getPublicKey(credentialSeed);
const deviceSeed = seedBytes(8, 32);
const deviceKey = ed25519.getPublicKey(deviceSeed);
const kemKey = xwing.keygen(seedBytes(9, 32)).publicKey;
check(kemKey.length === 1216, 'X-Wing key size');
const deviceId = seedBytes(14, 16);
const generation = be(1, 4);
const ed25519Tag = Uint8Array.of(0x08, 0x07);
const records = [];

function signed(name, label, key, body, rndTag) {
  const rnd = seedBytes(rndTag, 32);
  const { sig } = compositeSign(key, label, body, rnd);
  records.push(`record ${name} ${hex(rnd)} ${hex(concat(body, sig))}`);
}

signed('device-signing-certificate', 'marvek/device-signing-certificate/v1', identity,
  concat(Uint8Array.of(0x01, 0x01), identity.fingerprint, generation, be(1_700_000_000, 8),
    signing.encoded, ed25519Tag, credentialKey), 20);

const name = ascii('Laptop \u00e9');
signed('device-certificate', 'marvek/device-certificate/v1', signing,
  concat(Uint8Array.of(0x02, 0x01), identity.fingerprint, generation, deviceId, be(1, 4),
    be(1_699_996_400, 8), be(1_731_532_400, 8), ed25519Tag, deviceKey, Uint8Array.of(0x64, 0x7a),
    kemKey, Uint8Array.of(name.length), name), 21);

const credentialBody = concat(Uint8Array.of(0x03, 0x01), identity.fingerprint, generation, deviceId,
  be(1, 4), be(1_699_996_400, 8), be(1_731_532_400, 8), ed25519Tag, deviceKey);
const credentialMessage = concat(lengthPrefixed('marvek/device-credential/v1'), credentialBody);
check(credentialMessage.length === 136, 'credential signing message size');
const credentialSig = ed25519.sign(credentialMessage, credentialSeed);
check(ed25519.verify(credentialSig, credentialMessage, credentialKey), 'credential signature');
records.push(`record device-credential - ${hex(concat(credentialBody, credentialSig))}`);

signed('device-revocation', 'marvek/device-revocation/v1', signing,
  concat(Uint8Array.of(0x04, 0x01), identity.fingerprint, generation, deviceId, be(1, 4),
    be(1_710_000_000, 8)), 22);

signed('account-statement', 'marvek/account-statement/v1', signing,
  concat(Uint8Array.of(0x06, 0x01), identity.fingerprint, generation, seedBytes(15, 32),
    seedBytes(16, 16), be(1_700_000_100, 8)), 23);

records.push(`record link-pake-message - ${hex(concat(Uint8Array.of(0x10, 0x01, 0x41), deviceKey))}`);
records.push(`record link-device-offer - ${hex(concat(Uint8Array.of(0x11, 0x01), deviceId, be(1, 4),
  ed25519Tag, deviceKey, Uint8Array.of(0x64, 0x7a), kemKey, Uint8Array.of(name.length), name,
  seedBytes(17, 32)))}`);
records.push(`record sealed-link-bundle - ${hex(concat(Uint8Array.of(0x12, 0x01), seedBytes(18, 1120),
  be(32, 3), seedBytes(19, 32)))}`);

lines.push(...records);

writeVectors('identity.txt', [
  'Identity vectors made by tools/vectors/identity.mjs with @noble/post-quantum, @noble/curves and @noble/hashes (see package-lock.json).',
  'Generated: do not edit. "@N" is the N-byte pattern (i * 167 + 41) mod 256; "-" is empty.',
  'key <id> <ML-DSA-65 seed> <Ed25519 secret> <composite public key> <identity fingerprint>',
  'sig <key id> <label> <message> <ML-DSA randomness> <message representative> <composite signature>',
  'record <name> <signing randomness or -> <record bytes>: identity key "identity", device-signing key "signing",',
  '  credential key seed 7, device Ed25519 seed 8, X-Wing seed 9 (seeds are common.mjs seedBytes(tag, 32))',
], lines);
