'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB, loadPage } = require('./page.js');

const MENU_ICONS = [
  'attach',
  'colour',
  'copy',
  'cut',
  'paste',
  'selectAll',
  'check',
  'deleteForever',
  'emptyTrash',
  'external',
  'fileImport',
  'fileOpen',
  'folder',
  'folderOpen',
  'quote',
  'rename',
  'restore',
  'star',
  'trash',
  'markRead',
  'markUnread',
  'tag',
];

// Every script of the front end outside the tests.
function pageScripts(folder = WEB) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'tests' && entry.name !== 'node_modules') found.push(...pageScripts(full));
    } else if (entry.name.endsWith('.js')) {
      found.push(full);
    }
  }
  return found;
}

// The shell's icons that the pages name: menu items (`icon: 'x'`) and Icons.apply.
function namesUsed() {
  const names = new Set(MENU_ICONS);
  for (const file of pageScripts()) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\bicon:\s*'([A-Za-z]+)'/g)) names.add(m[1]);
    for (const m of text.matchAll(/Icons\.apply\([^,]+,\s*'([A-Za-z]+)'/g)) names.add(m[1]);
  }
  return [...names].sort();
}

test('every icon the pages use has a drawing on the shell grid', async (t) => {
  const window = loadPage({ scripts: ['shell/icons.js'] });
  assert.equal(window.Icons, window.ShellIcons);
  for (const name of namesUsed()) {
    await t.test(name, () => {
      const markup = window.Icons.ICONS[name];
      assert.equal(typeof markup, 'string', name + ' has no drawing');
      const holder = window.document.createElement('div');
      holder.innerHTML = markup;
      const svg = holder.firstElementChild;
      assert.equal(svg.tagName.toLowerCase(), 'svg');
      assert.equal(svg.getAttribute('viewBox'), '0 0 24 24');
      assert.equal(svg.getAttribute('width'), '16');
      assert.equal(svg.getAttribute('stroke'), 'currentColor');
      assert.ok(svg.querySelector('path, circle, rect'), name + ' draws nothing');
      for (const shape of svg.querySelectorAll('path')) {
        assert.match(
          shape.getAttribute('d'),
          /^[MmLlHhVvCcSsQqTtAaZz0-9 .,-]+$/,
          name + ' has a broken path',
        );
      }
    });
  }
});

test('apply keeps the title as the label and shows the text beside the icon when asked', () => {
  const window = loadPage({
    html:
      '<!doctype html><html><body><button id="open" title="Open another library"> Open </button>' +
      '<button id="plain">Import</button></body></html>',
    scripts: ['shell/icons.js'],
  });
  window.Icons.apply('open', 'folderOpen', { keepText: true });
  const open = window.document.getElementById('open');
  assert.equal(open.title, 'Open another library');
  assert.equal(open.getAttribute('aria-label'), 'Open another library');
  assert.ok(open.querySelector('svg'));
  assert.equal(open.querySelector('span').textContent, 'Open');
  assert.ok(open.classList.contains('ribbon-icon-btn') && open.classList.contains('with-label'));

  window.Icons.apply('plain', 'fileImport');
  const plain = window.document.getElementById('plain');
  assert.equal(plain.title, 'Import');
  assert.equal(plain.querySelector('span'), null);
  assert.ok(!plain.classList.contains('with-label'));

  window.Icons.apply('plain', 'noSuchIcon');
  window.Icons.apply('missing', 'star');
  assert.ok(plain.querySelector('svg'), 'an unknown name leaves the element as it was');
});
