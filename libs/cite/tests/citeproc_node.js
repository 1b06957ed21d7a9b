// Runs citeproc_glue.js under node with citeproc from npm, for the comparison
// with the embedded engine.
//   node citeproc_node.js CITEPROC_JS GLUE_JS BATCH_JSON
// BATCH_JSON: {"locales": {lang: xml}, "requests": [request text, ...]}.
// Prints a JSON array with the glue's answer text for each request.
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

const answers = batch.requests.map((request) => globalThis.veskRender(request));
process.stdout.write(JSON.stringify(answers));
