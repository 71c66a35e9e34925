// Writes spec.json: every example of the pinned commonmark-spec package, with the package's "→"
// written back as the tab it stands for.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const spec = require('commonmark-spec');
const tab = (s) => s.replace(/→/g, '\t');
const examples = spec.tests.map((t) => ({
  number: t.number,
  section: t.section,
  markdown: tab(t.markdown),
  html: tab(t.html),
}));
writeFileSync(new URL('spec.json', import.meta.url), JSON.stringify(examples, null, 1) + '\n');
console.log(`${examples.length} examples`);
