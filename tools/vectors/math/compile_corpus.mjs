// Compiles the converter's markup for every corpus formula in the Typst engine, wrapped in the
// formula renderer's preamble, inline and as a block, and writes the formulas that compile
// (compiled.txt: LaTeX, tab, markup) and those the engine refuses (engine_rejected.txt: LaTeX,
// tab, markup, tab, the engine's first message). The markup comes from math_corpus_convert
// (built with the project; set MARVEK_MATH_CONVERTER to its path if the build is elsewhere).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NodeCompiler } from '@myriaddreamin/typst-ts-node-compiler';

const here = dirname(fileURLToPath(import.meta.url));
const converter =
  process.env.MARVEK_MATH_CONVERTER ??
  join(here, '../../../build/dev/libs/math/math_corpus_convert');
const lines = execFileSync(converter, [join(here, 'corpus.txt')], { encoding: 'utf8' })
  .split('\n')
  .filter((l) => l.length > 0);

const preamble =
  '#set page(width: auto, height: auto, margin: 1pt, fill: none)\n' +
  '#set text(font: "New Computer Modern Math", size: 10pt, top-edge: "bounds", ' +
  'bottom-edge: "bounds", fallback: false)\n';
const version = JSON.parse(
  readFileSync(join(here, 'node_modules/@myriaddreamin/typst-ts-node-compiler/package.json'))
).version;

const compiler = NodeCompiler.create();
function firstError(source) {
  const result = compiler.compile({ mainFileContent: source });
  const diagnostics = result.takeDiagnostics();
  if (result.result !== null && !result.hasError()) return null;
  if (diagnostics === null) return 'Typst failed';
  const messages = compiler.fetchDiagnostics(diagnostics).map((d) => d.message);
  return messages.length > 0 ? String(messages[0]) : 'Typst failed';
}

// The engine's own version, from the message of a deliberate panic.
const typst = (firstError('#panic(str(sys.version))') ?? '').replace(/^.*"(.*)".*$/, '$1');
const header =
  `# Written by compile_corpus.mjs with @myriaddreamin/typst-ts-node-compiler ${version} ` +
  `(Typst ${typst}).\n`;
const compiled = [header + '# LaTeX<TAB>Typst markup of every corpus formula whose markup compiles.'];
const rejected = [header + '# LaTeX<TAB>markup<TAB>first engine error of markup that does not compile.'];
let failures = 0;
for (const line of lines) {
  const [latex, status, text] = line.split('\t');
  if (status !== 'ok') continue;
  const error =
    firstError(`${preamble}$${text}$`) ?? firstError(`${preamble}$ ${text} $`);
  if (error === null) {
    compiled.push(`${latex}\t${text}`);
  } else {
    rejected.push(`${latex}\t${text}\t${error.replace(/\s+/g, ' ')}`);
    failures += 1;
  }
  compiler.evictCache(10);
}
writeFileSync(join(here, 'compiled.txt'), compiled.join('\n') + '\n');
writeFileSync(join(here, 'engine_rejected.txt'), rejected.join('\n') + '\n');
console.log(`${compiled.length - 1} formulas compile, ${failures} do not`);
