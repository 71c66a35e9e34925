'use strict';
// The math worker's typesetting engine. It runs as the worker's child, sandboxed with it, and
// answers one request at a time on its standard streams. Frames are a 4-byte big-endian length
// and a JSON text.
//   request: {"source": text, "probe": text}
//   reply:   {"ok": true, "width": pt, "height": pt, "baseline": pt or null, "svg": text}
//            {"ok": false, "error": text or null}
// The probe is the same formula in inline form followed by a query of the equation's start
// marker, which for an inline equation sits on its baseline.
const fs = require('fs');
const path = require('path');
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

const font = fs.readFileSync(path.join(__dirname, 'NewCMMath-Regular.otf'));
const compiler = NodeCompiler.create({ fontArgs: [{ fontBlobs: [font] }], workspace: '/' });

// The compiler's wrapper appends a diagnostic's hints to its message; the reply is the message.
function messageOf(text) {
  const hints = text.indexOf(', hints: ');
  return hints < 0 ? text : text.slice(0, hints);
}

function firstError(result) {
  const error = result.takeError();
  if (!error) return null;
  const list = error.shortDiagnostics || [];
  for (const d of list) {
    if (d && typeof d.message === 'string') return messageOf(d.message);
  }
  return null;
}

function points(text) {
  const value = Number.parseFloat(String(text));
  return Number.isFinite(value) ? value : Number.NaN;
}

function baselineOf(probe) {
  if (!probe) return null;
  const result = compiler.compile({ mainFileContent: probe });
  if (result.hasError() || !result.result) return null;
  const found = compiler.query(result.result, { selector: '<marvek-probe>', field: 'value' });
  if (!Array.isArray(found) || found.length === 0) return null;
  const positions = found[0];
  if (!Array.isArray(positions) || positions.length === 0) return null;
  const y = points(positions[0].y);
  return Number.isNaN(y) ? 0 : y;
}

function answer(request) {
  const result = compiler.compile({ mainFileContent: request.source });
  if (result.hasError() || !result.result) return { ok: false, error: firstError(result) };
  const doc = result.result;
  if (doc.numOfPages < 1) return { ok: true, width: 0, height: 0, baseline: null, svg: '' };
  const svg = compiler.plainSvg(doc);
  const head = /<svg[^>]*\swidth="([^"]+)pt"[^>]*\sheight="([^"]+)pt"/.exec(svg);
  const width = head ? points(head[1]) : Number.NaN;
  const height = head ? points(head[2]) : Number.NaN;
  return { ok: true, width, height, baseline: baselineOf(request.probe), svg };
}

let pending = Buffer.alloc(0);
function write(reply) {
  const body = Buffer.from(JSON.stringify(reply), 'utf8');
  const frame = Buffer.alloc(4 + body.length);
  frame.writeUInt32BE(body.length, 0);
  body.copy(frame, 4);
  fs.writeSync(1, frame);
}

function drain() {
  for (;;) {
    if (pending.length < 4) return;
    const length = pending.readUInt32BE(0);
    if (pending.length < 4 + length) return;
    const body = pending.subarray(4, 4 + length).toString('utf8');
    pending = pending.subarray(4 + length);
    let reply;
    try {
      reply = answer(JSON.parse(body));
    } catch (e) {
      reply = { ok: false, error: null };
    }
    write(reply);
    compiler.evictCache(30);
  }
}

process.stdin.on('data', (chunk) => {
  pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
  drain();
});
process.stdin.on('end', () => process.exit(0));
