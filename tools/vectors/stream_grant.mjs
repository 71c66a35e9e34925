// The grant of the call-key exchange from @hpke/core (X-Wing, HKDF-SHA256, ChaCha20-Poly1305,
// psk mode): every input is fixed (the link secret, the subscriber's X-Wing seed, the request,
// the publisher's nonce, the encapsulation randomness and the media key), so the C++ side can
// rebuild the same grant and compare the encapsulated key, the ciphertext and the three
// exported secrets. The stream keys come from @noble/hashes' HKDF.
import { hkdf, extract, expand } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { XWing } from '@hpke/hybridkem-x-wing';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { ascii, check, hex, seedBytes, writeVectors } from './common.mjs';

const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const bytes = (buffer) => new Uint8Array(buffer);
const u64 = (v) => { const b = new Uint8Array(8); new DataView(b.buffer).setBigUint64(0, v); return b; };
const u32 = (v) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, v); return b; };

const label = (word) => ascii(`marvek/stream/v2 ${word}`);
const secret = seedBytes(801, 32);
const prk = extract(sha256, secret, ascii('marvek/stream/v2'));
const streamId = expand(sha256, prk, label('stream id'), 16);
const psk = expand(sha256, prk, label('psk'), 32);
check(hex(psk) === hex(hkdf(sha256, secret, ascii('marvek/stream/v2'), label('psk'), 32)), 'HKDF psk');

const xwing = new XWing();
const seed = seedBytes(802, 32);
const pair = await xwing.generateKeyPairDerand(seed);
const publicKey = bytes(await xwing.serializePublicKey(pair.publicKey));
const body = concat(seedBytes(803, 16), seedBytes(804, 32), u64(1700000060000n), publicKey);
check(body.length === 1272, 'request body size');
const publisherNonce = seedBytes(805, 32);
const ekm = seedBytes(806, 64);
const mediaKey = seedBytes(807, 32);

const transcript = sha256(concat(label('transcript'), [0x01], [0x64, 0x7a, 0x00, 0x01, 0x00, 0x03, 0x00, 0x04], body, publisherNonce));
const info = concat(label('grant'), transcript);
const pskId = concat(ascii('marvek/stream/v2'), streamId);

const suite = new CipherSuite({ kem: xwing, kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
const sender = await suite.createSenderContext({
  recipientPublicKey: await xwing.deserializePublicKey(publicKey), info, ekm, psk: { key: psk, id: pskId },
});
const plaintext = concat(u32(1), mediaKey);
const ciphertext = bytes(await sender.seal(plaintext, new Uint8Array(0)));
const recipient = await suite.createRecipientContext({
  recipientKey: await xwing.deserializePrivateKey(seed), enc: sender.enc, info, psk: { key: psk, id: pskId },
});
check(hex(bytes(await recipient.open(ciphertext, new Uint8Array(0)))) === hex(plaintext), 'grant opens');

const lines = [`transcript ${hex(transcript)}`, `enc ${hex(bytes(sender.enc))}`, `ciphertext ${hex(ciphertext)}`];
for (const purpose of ['channel publisher->subscriber', 'confirm subscriber->publisher', 'direct signaling']) {
  const value = bytes(await sender.export(label(purpose), 32));
  check(hex(value) === hex(bytes(await recipient.export(label(purpose), 32))), `export ${purpose}`);
  lines.push(`export ${purpose.split(' ')[0]} ${hex(value)}`);
}
writeVectors('stream_grant.txt', [
  'Call-key grant from @hpke/core: tools/vectors/stream_grant.mjs. Inputs: seedBytes streams',
  '801 (link secret), 802 (X-Wing seed), 803 (subscriber id), 804 (request nonce), 805 (publisher',
  'nonce), 806 (ekm), 807 (media key, epoch 1); request expiry 1700000060000.',
], lines);
