// Times citeproc_glue.js under node with citeproc from npm, the peer of
// render_bench.
//   node citeproc_node_bench.js CITEPROC_JS GLUE_JS BATCH_JSON
// BATCH_JSON: {"locales": {lang: xml}, "runs": [{"request": text, "reps": n}]}.
// Prints a JSON array with the median milliseconds of each run, after one
// warm-up rendering.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [citeprocPath, gluePath, batchPath] = process.argv.slice(2);
const batch = JSON.parse(fs.readFileSync(batchPath, 'utf8'));

globalThis.CSL = require(citeprocPath);
globalThis.veskWarnings = [];
globalThis.veskLocale = (lang) => batch.locales[lang] || '';
console.log = (...args) => globalThis.veskWarnings.push(args.join(' '));
vm.runInThisContext(fs.readFileSync(gluePath, 'utf8'), { filename: gluePath });

const medians = batch.runs.map(({ request, reps }) => {
  globalThis.veskRender(request);
  const times = [];
  for (let i = 0; i < reps; i += 1) {
    const start = process.hrtime.bigint();
    globalThis.veskRender(request);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
});
process.stdout.write(JSON.stringify(medians));
