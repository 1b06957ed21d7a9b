'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { deferred, settle, loadPage, plain } = require('./page.js');

function menuPage(html = '<!doctype html><html><body><p id="row">A reference</p></body></html>') {
  const window = loadPage({ html, scripts: ['shell/icons.js', 'shell/context-menu.js'] });
  const menus = () => [...window.document.querySelectorAll('.context-menu')];
  const labels = (menu) =>
    [...menu.children].map((child) =>
      child.classList.contains('context-menu-separator')
        ? '---'
        : child.querySelector('.context-menu-label').textContent,
    );
  const key = (k) =>
    window.document.activeElement.dispatchEvent(
      new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }),
    );
  const focused = () =>
    window.document.activeElement.querySelector('.context-menu-label').textContent;
  return { window, menus, labels, key, focused, CM: window.ContextMenu };
}

test('place keeps a menu inside the window', async (t) => {
  const { CM } = menuPage();
  const cases = [
    {
      why: 'opens at the pointer',
      args: [100, 50, 300, 200, 1000, 800],
      at: { left: 100, top: 50 },
    },
    {
      why: 'flips left and up near the corner',
      args: [900, 700, 300, 200, 1000, 800],
      at: { left: 600, top: 500 },
    },
    {
      why: 'a menu taller than the window is pinned at the top',
      args: [10, 300, 200, 900, 1000, 800],
      at: { left: 10, top: 4 },
    },
    {
      why: 'a menu larger than the window is pinned at 4, 4',
      args: [500, 500, 1200, 900, 1000, 800],
      at: { left: 4, top: 4 },
    },
    {
      why: 'rounds to whole pixels',
      args: [10.4, 20.6, 100, 100, 1000, 800],
      at: { left: 10, top: 21 },
    },
    {
      why: "a submenu opens at the item's right",
      args: [0, 0, 200, 100, 1000, 800, { left: 300, right: 500, top: 100 }],
      at: { left: 498, top: 96 },
    },
    {
      why: 'a submenu near the right edge opens on the left, overlapping by 2',
      args: [0, 0, 200, 100, 1000, 800, { left: 790, right: 990, top: 100 }],
      at: { left: 592, top: 96 },
    },
  ];
  for (const c of cases) {
    await t.test(c.why, () => assert.deepEqual(plain(CM.place(...c.args)), c.at));
  }
});

test('step passes over separators, wraps round, and firstUsable skips disabled items', () => {
  const { CM } = menuPage();
  const items = [
    { separator: true },
    { label: 'A', disabled: 'No.' },
    { separator: true },
    { label: 'B' },
  ];
  assert.equal(CM.step(items, -1, 1), 1);
  assert.equal(CM.step(items, 1, 1), 3);
  assert.equal(CM.step(items, 3, 1), 1);
  assert.equal(CM.step(items, 1, -1), 3);
  assert.equal(CM.step([{ separator: true }], 0, 1), -1);
  assert.equal(CM.firstUsable(items), 3);
  assert.equal(
    CM.firstUsable([
      { label: 'A', disabled: 'No.' },
      { label: 'B', disabled: 'No.' },
    ]),
    0,
  );
});

test('separators are dropped at the ends and where two would meet', () => {
  const p = menuPage();
  const menu = p.CM.open(
    [
      { separator: true },
      { label: 'Cut' },
      { separator: true },
      { separator: true },
      { label: 'Copy' },
      { separator: true },
    ],
    { x: 10, y: 10 },
  );
  assert.deepEqual(p.labels(menu), ['Cut', '---', 'Copy']);
  assert.equal(p.CM.open([{ separator: true }], { x: 0, y: 0 }), null);
  assert.equal(p.CM.isOpen(), false);
});

test('an item is drawn as text with its icon, state and shortcut', () => {
  const p = menuPage();
  const menu = p.CM.open(
    [
      { label: '<b>Trash</b>', icon: 'trash', shortcut: 'Mod+Shift+Delete', danger: true },
      { label: 'Favourite', icon: 'star', checked: true },
      { label: 'Blue', swatch: '#229ae7', checked: true },
      { label: 'Add to', submenu: [{ label: 'Reading' }] },
      { label: 'Locked', disabled: 'The library is read-only.' },
    ],
    { x: 0, y: 0, label: 'Zavo' },
  );
  const [trash, favourite, blue, addTo, locked] = menu.children;
  assert.equal(menu.getAttribute('role'), 'menu');
  assert.equal(menu.getAttribute('aria-label'), 'Zavo');
  assert.equal(trash.querySelector('.context-menu-label').textContent, '<b>Trash</b>');
  assert.equal(trash.querySelector('b'), null);
  assert.ok(trash.classList.contains('danger'));
  assert.equal(trash.querySelector('.context-menu-shortcut').textContent, 'Ctrl+Shift+Delete');
  assert.equal(trash.getAttribute('aria-keyshortcuts'), 'Control+Shift+Delete');
  assert.ok(trash.querySelector('.context-menu-icon svg'));
  assert.equal(favourite.getAttribute('role'), 'menuitemcheckbox');
  assert.equal(favourite.getAttribute('aria-checked'), 'true');
  assert.equal(
    favourite.querySelector('.context-menu-icon path').getAttribute('d'),
    'm5 12 5 5 9-10',
  );
  assert.ok(blue.querySelector('.context-menu-swatch'));
  assert.equal(blue.querySelector('.context-menu-shortcut').textContent, '\u2713');
  assert.equal(addTo.getAttribute('aria-haspopup'), 'menu');
  assert.equal(addTo.getAttribute('aria-expanded'), 'false');
  assert.equal(addTo.querySelector('.context-menu-arrow').textContent, '\u203a');
  assert.equal(locked.getAttribute('aria-disabled'), 'true');
  assert.equal(locked.title, 'The library is read-only.');
  assert.equal(locked.getAttribute('aria-description'), 'The library is read-only.');
});

test('shortcuts read as the keyboard in front of the person', () => {
  const { CM } = menuPage();
  assert.equal(CM.shortcut('Mod+Shift+Delete', false), 'Ctrl+Shift+Delete');
  assert.equal(CM.shortcut('Mod+Shift+Delete', true), '\u2318\u21e7\u232b');
  assert.equal(CM.shortcut('Alt+Ctrl+K', true), '\u2325\u2303K');
});

test('keys move the focus, and a typed letter jumps to the next item starting with it', () => {
  const p = menuPage();
  const acted = [];
  p.CM.open(
    [
      { label: 'Delete', action: () => acted.push('delete') },
      { separator: true },
      { label: 'Duplicate', action: () => acted.push('duplicate') },
      { label: 'Open' },
    ],
    { x: 0, y: 0 },
  );
  assert.equal(p.focused(), 'Delete');
  p.key('d');
  assert.equal(p.focused(), 'Duplicate');
  p.key('D');
  assert.equal(p.focused(), 'Delete');
  p.key('ArrowUp');
  assert.equal(p.focused(), 'Open');
  p.key('ArrowDown');
  assert.equal(p.focused(), 'Delete');
  p.key('ArrowDown');
  assert.equal(p.focused(), 'Duplicate', 'the separator is passed over');
  p.key('End');
  assert.equal(p.focused(), 'Open');
  p.key('Home');
  assert.equal(p.focused(), 'Delete');
  p.key('Enter');
  assert.deepEqual(acted, ['delete']);
  assert.equal(p.CM.isOpen(), false);
});

test('an all-disabled menu focuses its first item so the reason can be read', () => {
  const p = menuPage();
  p.CM.open(
    [
      { label: 'Paste', disabled: 'This field cannot be edited.' },
      { label: 'Cut', disabled: 'No.' },
    ],
    { x: 0, y: 0 },
  );
  assert.equal(p.focused(), 'Paste');
  p.key('Enter');
  assert.equal(p.CM.isOpen(), true, 'a disabled item does nothing');
});

test('Right opens a submenu, Left and Escape close it, Escape then closes all and gives the focus back', () => {
  const p = menuPage('<!doctype html><html><body><button id="back">Back</button></body></html>');
  const back = p.window.document.getElementById('back');
  back.focus();
  p.CM.open(
    [{ label: 'Add to', submenu: [{ label: 'Reading' }, { label: 'Thesis' }] }, { label: 'Open' }],
    { x: 0, y: 0 },
  );
  p.key('ArrowRight');
  assert.equal(p.menus().length, 2);
  assert.equal(p.focused(), 'Reading');
  p.key('ArrowLeft');
  assert.equal(p.menus().length, 1);
  assert.equal(p.focused(), 'Add to');
  p.key('Enter');
  assert.equal(p.focused(), 'Reading');
  p.key('Escape');
  assert.equal(p.focused(), 'Add to');
  p.key('Escape');
  assert.equal(p.CM.isOpen(), false);
  assert.equal(p.window.document.activeElement, back);
});

test('a press outside closes the menu without giving the focus back', () => {
  const p = menuPage(
    '<!doctype html><html><body><button id="back">Back</button><p id="far">x</p></body></html>',
  );
  p.window.document.getElementById('back').focus();
  p.CM.open([{ label: 'Open' }], { x: 0, y: 0 });
  p.window.document
    .getElementById('far')
    .dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(p.CM.isOpen(), false);
  assert.equal(p.menus().length, 0);
  assert.notEqual(p.window.document.activeElement.id, 'back');
});

test('a read-only field with no answer from the provider gets the text menu with its reasons', async () => {
  const p = menuPage(
    '<!doctype html><html><body><input id="f" value="hello" readonly></body></html>',
  );
  p.CM.install({ provide: () => null, label: 'Zavo' });
  const field = p.window.document.getElementById('f');
  const event = new p.window.MouseEvent('contextmenu', {
    bubbles: true,
    cancelable: true,
    clientX: 20,
    clientY: 30,
  });
  field.dispatchEvent(event);
  assert.equal(event.defaultPrevented, true);
  await settle();
  const [menu] = p.menus();
  assert.deepEqual(p.labels(menu), ['Cut', 'Copy', 'Paste', '---', 'Select All']);
  const reason = (i) => menu.children[i].getAttribute('aria-description');
  assert.equal(reason(0), 'This field cannot be edited.');
  assert.equal(reason(1), 'Select some text to copy it.');
  assert.equal(reason(2), 'This field cannot be edited.');
  assert.equal(menu.children[4].hasAttribute('aria-disabled'), false);
});

test('the text state of a field', async (t) => {
  const cases = [
    {
      html: '<input id="f" value="secret" type="password">',
      select: [0, 3],
      state: { writable: true, selected: true, password: true },
      reasons: [
        'A password is not copied out of its field.',
        'A password is not copied out of its field.',
        null,
      ],
    },
    {
      html: '<textarea id="f">some text</textarea>',
      select: [0, 0],
      state: { writable: true, selected: false, password: false },
      reasons: ['Select some text to cut it.', 'Select some text to copy it.', null],
    },
    {
      html: '<input id="f" value="abc" type="search">',
      select: [1, 3],
      state: { writable: true, selected: true, password: false },
      reasons: [null, null, null],
    },
    {
      html: '<input id="f" value="abc" disabled>',
      select: [0, 3],
      state: { writable: false, selected: true, password: false },
      reasons: ['This field cannot be edited.', null, 'This field cannot be edited.'],
    },
  ];
  for (const c of cases) {
    await t.test(c.html, () => {
      const p = menuPage('<!doctype html><html><body>' + c.html + '</body></html>');
      const field = p.window.document.getElementById('f');
      field.setSelectionRange(...c.select);
      assert.deepEqual(plain(p.CM.textState(field)), c.state);
      const reasons = p.CM.textItems(field)
        .filter((item) => !item.separator)
        .slice(0, 3)
        .map((item) => item.disabled || null);
      assert.deepEqual(plain(reasons), c.reasons);
    });
  }
});

test('which targets are editable', () => {
  const p = menuPage(
    '<!doctype html><html><body><input id="text"><input id="box" type="checkbox">' +
      '<input id="odd" type="TEL"><div id="ce" contenteditable=""><b id="inner">x</b></div>' +
      '<div contenteditable="false"><i id="off">y</i></div></body></html>',
  );
  const byId = (id) => p.window.document.getElementById(id);
  assert.equal(p.CM.editableFrom(byId('text')), byId('text'));
  assert.equal(p.CM.editableFrom(byId('box')), null);
  assert.equal(p.CM.editableFrom(byId('odd')), byId('odd'));
  assert.equal(p.CM.editableFrom(byId('inner').firstChild), byId('ce'));
  assert.equal(p.CM.editableFrom(byId('off')), null);
});

test('of two quick right clicks with a slow provider, only the second shows a menu', async () => {
  const p = menuPage();
  const answers = [deferred(), deferred()];
  let asked = 0;
  p.CM.install({ provide: () => answers[asked++].promise });
  const row = p.window.document.getElementById('row');
  const click = () =>
    row.dispatchEvent(new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  click();
  click();
  answers[1].resolve([{ label: 'Second' }]);
  await settle();
  answers[0].resolve([{ label: 'First' }]);
  await settle();
  assert.equal(p.menus().length, 1);
  assert.deepEqual(p.labels(p.menus()[0]), ['Second']);
});

test("nothing to offer shows no menu, and the engine's stays away too", async () => {
  const p = menuPage();
  const undo = p.CM.install({ provide: () => [] });
  const row = p.window.document.getElementById('row');
  const event = new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  row.dispatchEvent(event);
  await settle();
  assert.equal(event.defaultPrevented, true);
  assert.equal(p.menus().length, 0);
  undo();
  const after = new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  row.dispatchEvent(after);
  assert.equal(after.defaultPrevented, false);
});

test('paste without a readable clipboard says how to paste instead', async () => {
  const p = menuPage('<!doctype html><html><body><input id="f" value="abc"></body></html>');
  const field = p.window.document.getElementById('f');
  const paste = p.CM.textItems(field).find((item) => item.label === 'Paste');
  paste.action();
  await settle();
  const live = p.window.document.getElementById('context-menu-live');
  assert.equal(
    live.textContent,
    'This window cannot read the clipboard. Paste with ' + p.CM.shortcut('Mod+V') + '.',
  );
  assert.ok(live.classList.contains('context-menu-live'));
});

test("paste puts the clipboard's text in place of the selection", async () => {
  const p = menuPage('<!doctype html><html><body><input id="f" value="hello world"></body></html>');
  Object.defineProperty(p.window.navigator, 'clipboard', {
    value: { readText: () => Promise.resolve('there') },
  });
  const field = p.window.document.getElementById('f');
  field.setSelectionRange(6, 11);
  const inputs = [];
  field.addEventListener('input', (event) => inputs.push(event.inputType));
  p.CM.textItems(field)
    .find((item) => item.label === 'Paste')
    .action();
  await settle();
  assert.equal(field.value, 'hello there');
  assert.deepEqual(inputs, ['insertFromPaste']);
});
