'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { stubBackend, deferred, settle, loadPage, plain } = require('./page.js');

const OFF = 'Documents you save record no name. The author you set in a document stays.';
const NO_NAME = 'There is no name to record on this computer, so documents you save record none.';
const SCOPE =
  'Zavo saves no documents. The setting is for the files Ravi, Didar, Reru and Rozu save on this computer.';

async function mounted(handlers, scope) {
  const window = loadPage({
    html: '<!doctype html><html><body><div id="host"></div></body></html>',
    scripts: ['shell/name-in-documents.js'],
  });
  const backend = stubBackend(handlers);
  const into = window.document.getElementById('host');
  const switcher = await window.VeskNameInDocuments.mount({ into, invoke: backend.invoke, scope });
  const line = () => into.querySelector('p.backstage-note').textContent;
  return { window, backend, into, switcher, line };
}

test('the markup and the lines for on with a name, on without one, and off', async (t) => {
  const cases = [
    {
      on: true,
      name: 'Ada Lovelace',
      line: 'Documents you save record Ada Lovelace as the last person to save them.',
    },
    { on: true, name: '', line: NO_NAME },
    { on: true, name: null, line: NO_NAME },
    { on: false, name: 'Ada', line: OFF, asked: 0 },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c), async () => {
      const page = await mounted(
        { name_in_documents_get: c.on, name_in_documents_preview: c.name },
        SCOPE,
      );
      const label = page.into.querySelector('label.name-in-documents');
      assert.equal(label.textContent, ' Put my name in documents I save');
      assert.equal(page.switcher.input.checked, c.on);
      const notes = [...page.into.querySelectorAll('p.backstage-note')].map((p) => p.textContent);
      assert.deepEqual(notes, [c.line, SCOPE]);
      if (c.asked === 0) assert.equal(page.backend.named('name_in_documents_preview').length, 0);
    });
  }
});

test('unchecking saves the choice and shows the off line without asking for the name', async () => {
  const page = await mounted({
    name_in_documents_get: true,
    name_in_documents_preview: 'Ada',
    name_in_documents_set: null,
  });
  page.switcher.input.click();
  await settle();
  assert.deepEqual(plain(page.backend.named('name_in_documents_set')[0].args), { on: false });
  assert.equal(page.line(), OFF);
  assert.equal(
    page.backend.named('name_in_documents_preview').length,
    1,
    'only the first line asked',
  );
  assert.equal(page.into.querySelectorAll('p').length, 1, 'no scope note when none is given');
});

test('a refused write puts the box back and says why', async () => {
  const page = await mounted({
    name_in_documents_get: false,
    name_in_documents_set: () => Promise.reject('The suite preferences could not be written.'),
  });
  page.switcher.input.click();
  await settle();
  assert.equal(page.switcher.input.checked, false);
  assert.equal(
    page.line(),
    'The setting was not saved: The suite preferences could not be written.',
  );
});

test('of two refreshes answered in reverse order, the later one stands', async () => {
  const slow = [deferred(), deferred()];
  let asked = 0;
  const page = await mounted({
    name_in_documents_get: true,
    name_in_documents_preview: () => (asked++ === 0 ? 'Mounting' : slow[asked - 2].promise),
  });
  const first = page.switcher.refresh();
  const second = page.switcher.refresh();
  slow[1].resolve('Second');
  await second;
  slow[0].resolve('First');
  await first;
  assert.equal(page.line(), 'Documents you save record Second as the last person to save them.');
});

test('the switch mounts itself once, into the first marked container, inside the app only', async () => {
  const html =
    '<!doctype html><html><body><div id="a" data-name-in-documents="' +
    SCOPE +
    '"></div>' +
    '<div id="b" data-name-in-documents=""></div></body></html>';
  const backend = stubBackend({ name_in_documents_get: true, name_in_documents_preview: 'Ada' });
  const window = loadPage({ html, scripts: ['shell/name-in-documents.js'], backend });
  await settle();
  const a = window.document.getElementById('a');
  assert.equal(a.getAttribute('data-mounted'), '1');
  assert.equal(a.querySelectorAll('input').length, 1);
  assert.equal(a.querySelectorAll('p')[1].textContent, SCOPE);
  assert.equal(window.document.getElementById('b').children.length, 0);
  assert.deepEqual(plain(backend.named('name_in_documents_get')[0].args), {});

  const marked = loadPage({
    html: '<!doctype html><html><body><div data-name-in-documents="x" data-mounted="1"></div></body></html>',
    scripts: ['shell/name-in-documents.js'],
    backend: stubBackend({ name_in_documents_get: true }),
  });
  await settle();
  assert.equal(marked.document.querySelector('div').children.length, 0);

  const outside = loadPage({ html, scripts: ['shell/name-in-documents.js'] });
  await settle();
  assert.equal(outside.document.getElementById('a').children.length, 0);
  assert.equal(outside.document.getElementById('a').hasAttribute('data-mounted'), false);

  const refused = await loadPage({
    scripts: ['shell/name-in-documents.js'],
  }).VeskNameInDocuments.mount({
    into: window.document.createElement('div'),
    invoke: () => Promise.reject('not here'),
  });
  assert.equal(refused, null);
});
