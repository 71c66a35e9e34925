'use strict';
// Copies the math font out of the engine's pinned native package: the package carries the
// engine's default fonts as whole OpenType files. The bootstrap checks the result's SHA-256.
const fs = require('fs');
const path = require('path');

const addon = path.join(__dirname, 'node_modules', '@myriaddreamin',
    'typst-ts-node-compiler-linux-x64-gnu', 'typst-ts-node-compiler.linux-x64-gnu.node');
const wanted = 'NewComputerModernMath-Regular';
const data = fs.readFileSync(addon);

function fullName(font) {
  const tables = font.readUInt16BE(4);
  for (let i = 0; i < tables; i++) {
    const entry = 12 + 16 * i;
    if (font.toString('latin1', entry, entry + 4) !== 'name') continue;
    const base = font.readUInt32BE(entry + 8);
    const count = font.readUInt16BE(base + 2);
    const strings = base + font.readUInt16BE(base + 4);
    for (let r = 0; r < count; r++) {
      const rec = base + 6 + 12 * r;
      if (font.readUInt16BE(rec) !== 3 || font.readUInt16BE(rec + 6) !== 4) continue;
      const length = font.readUInt16BE(rec + 8);
      const offset = strings + font.readUInt16BE(rec + 10);
      return font.subarray(offset, offset + length).swap16().toString('utf16le');
    }
  }
  return null;
}

let at = 0;
for (;;) {
  at = data.indexOf('OTTO', at, 'latin1');
  if (at < 0) break;
  const start = at;
  at += 4;
  const tables = data.readUInt16BE(start + 4);
  if (tables === 0 || tables > 64) continue;
  let end = 0;
  for (let i = 0; i < tables; i++) {
    const entry = start + 12 + 16 * i;
    end = Math.max(end, data.readUInt32BE(entry + 8) + data.readUInt32BE(entry + 12));
  }
  if (start + end > data.length) continue;
  const font = Buffer.from(data.subarray(start, start + end));
  if (fullName(font) === wanted) {
    fs.writeFileSync(path.join(__dirname, 'NewCMMath-Regular.otf'), font);
    process.exit(0);
  }
}
console.error('extract-font: the math font is not in the engine package');
process.exit(1);
