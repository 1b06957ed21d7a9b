'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { stubBackend, settle, loadPage, plain } = require('./page.js');

const HOST =
  '<!doctype html><html><body><header class="topbar" data-vo-caption-host>' +
  '<input id="filter"><span id="brand">Zavo</span></header></body></html>';
const WINDOWS = {
  platform: 'windows',
  style: 'system',
  layout: ':minimize,maximize,close',
  icons: {},
  cornerRadius: 0,
};
const LINUX = {
  platform: 'linux',
  style: 'system',
  layout: 'close:minimize,maximize',
  icons: {},
  cornerRadius: 0,
};

function fakeWindow() {
  const calls = [];
  const record =
    (name, answer) =>
    (...args) => {
      calls.push([name, ...args]);
      return Promise.resolve(answer);
    };
  return {
    calls,
    minimize: record('minimize'),
    toggleMaximize: record('toggleMaximize'),
    close: record('close'),
    isMaximized: record('isMaximized', false),
    startDragging: record('startDragging'),
    startResizeDragging: record('startResizeDragging'),
    setBackgroundColor: record('setBackgroundColor'),
    onResized: record('onResized'),
    onFocusChanged: (handler) => {
      calls.push(['onFocusChanged']);
      fakeWindow.focus = handler;
      return Promise.resolve();
    },
  };
}

async function titlebar(handlers, html = HOST) {
  const backend = stubBackend(
    Object.assign(
      { titlebar_install: null, titlebar_set_max_button: null, set_setting: null },
      handlers,
    ),
  );
  const win = fakeWindow();
  const warnings = [];
  const window = loadPage({
    html,
    scripts: ['shell/titlebar.js'],
    backend,
    currentWindow: win,
    before: (w) => {
      w.console.warn = (...args) => warnings.push(args.map(String).join(' '));
    },
  });
  await settle();
  const root = window.document.documentElement;
  return {
    window,
    backend,
    win,
    warnings,
    root,
    buttons: () => [...window.document.querySelectorAll('.vo-caption-btn')],
  };
}

test('the mode comes from the setting, else from the platform default', async (t) => {
  const cases = [
    { why: 'stored system', stored: 'system', def: true, mode: 'system', askedDefault: 0 },
    {
      why: 'stored integrated',
      stored: 'integrated',
      def: false,
      mode: 'integrated',
      askedDefault: 0,
    },
    {
      why: 'nothing stored, integrated by default',
      stored: null,
      def: true,
      mode: 'integrated',
      askedDefault: 1,
    },
    { why: 'an unknown value', stored: 'fancy', def: true, mode: 'integrated', askedDefault: 1 },
    {
      why: 'a failed setting',
      stored: () => Promise.reject('no'),
      def: true,
      mode: 'integrated',
      askedDefault: 1,
    },
    {
      why: 'a failed default keeps the system caption',
      stored: null,
      def: () => Promise.reject('no'),
      mode: 'system',
      askedDefault: 1,
    },
    {
      why: 'a default that is not true',
      stored: null,
      def: 'yes',
      mode: 'system',
      askedDefault: 1,
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const page = await titlebar({
        get_setting: c.stored,
        titlebar_default: c.def,
        titlebar_appearance: WINDOWS,
      });
      assert.equal(page.root.getAttribute('data-titlebar'), c.mode);
      assert.equal(page.window.VeskTitlebar.mode(), c.mode);
      assert.equal(page.backend.named('titlebar_default').length, c.askedDefault);
      assert.equal(page.buttons().length, c.mode === 'integrated' ? 3 : 0);
      assert.equal(page.backend.named('titlebar_install').length, c.mode === 'integrated' ? 1 : 0);
    });
  }
});

test('the integrated caption puts three buttons in the host row and wires them', async () => {
  const page = await titlebar({
    get_setting: null,
    titlebar_default: true,
    titlebar_appearance: WINDOWS,
  });
  const doc = page.window.document;
  assert.equal(page.root.getAttribute('data-titlebar-mount'), 'host');
  assert.equal(page.root.getAttribute('data-caption-platform'), 'windows');
  const [min, max, close] = page.buttons();
  assert.equal(min.parentElement.parentElement, doc.querySelector('header'));
  assert.deepEqual(
    [min, max, close].map((b) => b.getAttribute('aria-label')),
    ['Minimise', 'Maximise', 'Close'],
  );
  assert.ok([min, max, close].every((b) => b.tabIndex === -1 && b.querySelector('svg')));
  assert.equal(page.root.getAttribute('data-window-maximized'), 'false');
  close.click();
  min.click();
  max.click();
  await settle();
  const did = page.win.calls.map((call) => call[0]);
  assert.ok(did.includes('close') && did.includes('minimize') && did.includes('toggleMaximize'));
  assert.deepEqual(
    [...doc.querySelectorAll('.vo-resize-edge')].map((e) => e.className),
    ['vo-resize-edge vo-resize-n', 'vo-resize-edge vo-resize-nw', 'vo-resize-edge vo-resize-ne'],
  );
  const reports = page.backend.named('titlebar_set_max_button');
  assert.ok(reports.length >= 1, 'the button is reported on Windows');
});

test('a press in the row drags the window, except on its controls; a double press maximises', async () => {
  const page = await titlebar({ get_setting: 'integrated', titlebar_appearance: WINDOWS });
  const doc = page.window.document;
  const press = (element, detail) =>
    element.dispatchEvent(
      new page.window.MouseEvent('mousedown', { bubbles: true, button: 0, detail }),
    );
  press(doc.getElementById('brand'), 1);
  press(doc.getElementById('filter'), 1);
  press(doc.getElementById('brand'), 2);
  doc
    .getElementById('brand')
    .dispatchEvent(
      new page.window.MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }),
    );
  await settle();
  const did = page.win.calls
    .map((call) => call[0])
    .filter((name) => name === 'startDragging' || name === 'toggleMaximize');
  assert.deepEqual(did, ['startDragging', 'toggleMaximize']);
});

test('on Linux every edge resizes, the buttons follow the layout, and nothing is reported', async () => {
  const page = await titlebar(
    { get_setting: null, titlebar_default: true, titlebar_appearance: LINUX },
    '<!doctype html><html><head><title>Zavo</title></head><body><main>x</main></body></html>',
  );
  const doc = page.window.document;
  assert.equal(page.root.getAttribute('data-titlebar-mount'), 'standalone');
  assert.equal(doc.body.firstElementChild.className, 'vo-titlebar');
  assert.equal(doc.querySelector('.vo-titlebar-title').textContent, 'Zavo');
  const groups = [...doc.querySelectorAll('.vo-caption-buttons')].map((g) =>
    [...g.children].map((b) => b.getAttribute('aria-label')),
  );
  assert.deepEqual(groups, [['Close'], ['Minimise', 'Maximise']]);
  const edges = [...doc.querySelectorAll('.vo-resize-edge')].map(
    (e) => e.className.split('vo-resize-')[2],
  );
  assert.deepEqual(edges.sort(), ['e', 'n', 'ne', 'nw', 's', 'se', 'sw', 'w']);
  doc
    .querySelector('.vo-resize-se')
    .dispatchEvent(new page.window.MouseEvent('mousedown', { bubbles: true, button: 0 }));
  await settle();
  assert.deepEqual(
    page.win.calls.find((call) => call[0] === 'startResizeDragging'),
    ['startResizeDragging', 'SouthEast'],
  );
  assert.equal(page.backend.named('titlebar_set_max_button').length, 0);
  page.window.VeskTitlebar.setTitle('Zavo \u2014 Thesis');
  assert.equal(doc.querySelector('.vo-titlebar-title').textContent, 'Zavo \u2014 Thesis');
});

test('a failed install falls back to the system caption', async () => {
  const page = await titlebar({
    get_setting: 'integrated',
    titlebar_appearance: WINDOWS,
    titlebar_install: () => Promise.reject('titlebar_install is not available in this build'),
  });
  assert.equal(page.root.getAttribute('data-titlebar'), 'system');
  assert.equal(page.window.VeskTitlebar.mode(), 'system');
  assert.equal(page.buttons().length, 0);
  assert.ok(
    page.warnings.some((w) => w.startsWith('Could not install integrated window controls')),
  );
});

test('a failed appearance keeps the built-in one and says so on the console', async () => {
  const page = await titlebar({
    get_setting: 'integrated',
    titlebar_appearance: () => Promise.reject('broken'),
  });
  assert.equal(page.root.getAttribute('data-caption-platform'), 'windows');
  assert.equal(page.buttons().length, 3);
  assert.ok(page.warnings.some((w) => w.startsWith('[titlebar] titlebar_appearance failed:')));
});

test('a suppressed caption withdraws the button with zeros', async () => {
  const page = await titlebar({ get_setting: 'integrated', titlebar_appearance: WINDOWS });
  page.window.VeskTitlebar.suppress(true);
  await settle();
  assert.equal(page.root.getAttribute('data-caption-suppressed'), 'true');
  const reports = page.backend.named('titlebar_set_max_button');
  assert.deepEqual(plain(reports[reports.length - 1].args), { x: 0, y: 0, width: 0, height: 0 });
});

test('setMode stores only the two modes, and takes effect at the next start', async () => {
  const page = await titlebar({ get_setting: 'system', titlebar_default: true });
  const { VeskTitlebar } = page.window;
  VeskTitlebar.setMode('fancy');
  VeskTitlebar.setMode('');
  await settle();
  assert.equal(page.backend.named('set_setting').length, 0);
  VeskTitlebar.setMode('integrated');
  await settle();
  assert.deepEqual(plain(page.backend.named('set_setting')[0].args), {
    key: 'titlebar',
    value: 'integrated',
  });
  assert.equal(page.root.getAttribute('data-titlebar'), 'system');
  assert.equal(await VeskTitlebar.available(), true);
});

test('the focus of the window shows on the root', async () => {
  const page = await titlebar({ get_setting: 'integrated', titlebar_appearance: WINDOWS });
  fakeWindow.focus({ event: 'focus-changed', payload: false });
  assert.equal(page.root.getAttribute('data-window-active'), 'false');
  fakeWindow.focus({ event: 'focus-changed', payload: true });
  assert.equal(page.root.getAttribute('data-window-active'), 'true');
});
