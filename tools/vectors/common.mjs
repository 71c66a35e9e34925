// Shared helpers of the vector generators: hex, the long-message pattern and the line writer.
import { writeFileSync } from 'node:fs';

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
export const ascii = (text) => new TextEncoder().encode(text);

// Long messages are not spelt out: "@N" in a vector file stands for these N bytes.
export function pattern(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 167 + 41) & 0xff;
  return out;
}

export const messageField = (msg, asPattern) => (asPattern ? `@${msg.length}` : hex(msg) || '-');

// Deterministic bytes for seeds and randomness: byte i of stream `tag` is (tag * 37 + i * 11) & 0xff.
export function seedBytes(tag, n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (tag * 37 + i * 11) & 0xff;
  return out;
}

export function writeVectors(path, header, lines) {
  writeFileSync(new URL(path, import.meta.url), [...header.map((h) => `# ${h}`), ...lines, ''].join('\n'));
}

export function check(condition, what) {
  if (!condition) throw new Error(`reference disagrees: ${what}`);
}
