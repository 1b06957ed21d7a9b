'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page.js');

const KEY = 'veskoffice.pane.cite.rail';

function pane({ stored, options = {}, before = null } = {}) {
  const window = loadPage({
    html: '<!doctype html><html><body><div id="handle" class="pane-handle"></div></body></html>',
    scripts: ['shell/panes.js'],
    before: (w) => {
      if (stored !== undefined) w.localStorage.setItem(KEY, stored);
      if (before) before(w);
    },
  });
  const handle = window.document.getElementById('handle');
  const widths = [];
  const pane = window.Panes.resizable(
    Object.assign(
      {
        handle,
        variable: '--rail',
        key: 'cite.rail',
        min: 150,
        max: 400,
        initial: 200,
        onChange: (w) => widths.push(w),
      },
      options,
    ),
  );
  const shown = () => window.document.documentElement.style.getPropertyValue('--rail');
  const pointer = (type, init) =>
    handle.dispatchEvent(
      new window.MouseEvent(type, Object.assign({ bubbles: true, cancelable: true }, init)),
    );
  const key = (k, shiftKey = false) =>
    handle.dispatchEvent(
      new window.KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }),
    );
  return {
    window,
    handle,
    pane,
    widths,
    shown,
    pointer,
    key,
    storedNow: () => window.localStorage.getItem(KEY),
  };
}

test('the starting width is the remembered one, clamped, else the initial one', async (t) => {
  for (const [stored, wanted] of [
    [undefined, 200],
    ['abc', 200],
    ['', 200],
    ['900', 400],
    ['10', 150],
    ['312.6', 312.6],
  ]) {
    await t.test(String(stored), () => {
      const p = pane({ stored });
      assert.equal(p.pane.width(), wanted);
      assert.equal(p.shown(), wanted + 'px');
      assert.equal(p.handle.getAttribute('aria-valuenow'), String(Math.round(wanted)));
      assert.equal(p.storedNow(), stored === undefined ? null : stored, 'starting stores nothing');
    });
  }
});

test('the handle is a labelled vertical separator', () => {
  const p = pane();
  assert.equal(p.handle.getAttribute('role'), 'separator');
  assert.equal(p.handle.getAttribute('aria-orientation'), 'vertical');
  assert.equal(p.handle.getAttribute('aria-valuemin'), '150');
  assert.equal(p.handle.getAttribute('aria-valuemax'), '400');
  assert.equal(p.handle.tabIndex, 0);
  assert.equal(p.handle.getAttribute('aria-label'), 'Resize panel');
  assert.equal(
    loadPage({ scripts: ['shell/panes.js'] }).Panes.resizable({ variable: '--x' }),
    null,
  );
});

test('a drag follows the pointer and is stored once, on release', () => {
  const p = pane();
  p.pointer('pointerdown', { button: 0, clientX: 300 });
  assert.ok(p.window.document.documentElement.classList.contains('pane-resizing'));
  p.pointer('pointermove', { clientX: 320 });
  p.pointer('pointermove', { clientX: 350 });
  assert.equal(p.pane.width(), 250);
  assert.equal(p.storedNow(), null);
  p.pointer('pointerup', { clientX: 350 });
  assert.equal(p.storedNow(), '250');
  assert.ok(!p.window.document.documentElement.classList.contains('pane-resizing'));
});

test('a pane after its handle grows as the pointer moves towards the start', () => {
  const p = pane({ options: { edge: 'end' } });
  p.pointer('pointerdown', { button: 0, clientX: 500 });
  p.pointer('pointermove', { clientX: 470 });
  p.pointer('pointerup', { clientX: 470 });
  assert.equal(p.pane.width(), 230);
});

test('only the primary button starts a drag', () => {
  for (const button of [1, 2]) {
    const p = pane();
    p.pointer('pointerdown', { button, clientX: 300 });
    p.pointer('pointermove', { clientX: 360 });
    p.pointer('pointerup', { clientX: 360 });
    assert.equal(p.pane.width(), 200);
    assert.equal(p.storedNow(), null);
  }
});

test('keys change the width and store it', async (t) => {
  const cases = [
    ['ArrowRight', false, 'start', 216],
    ['ArrowRight', true, 'start', 248],
    ['ArrowLeft', false, 'start', 184],
    ['ArrowLeft', false, 'end', 216],
    ['Home', false, 'start', 150],
    ['End', false, 'start', 400],
    ['Enter', false, 'start', 200],
    [' ', false, 'start', 200],
  ];
  for (const [key, shift, edge, wanted] of cases) {
    await t.test(key + (shift ? '+Shift' : '') + ' ' + edge, () => {
      const p = pane({ stored: '300', options: { edge } });
      if (key === 'Enter' || key === ' ') p.pane.set(300);
      else p.pane.set(200);
      p.key(key, shift);
      assert.equal(p.pane.width(), wanted);
      assert.equal(p.storedNow(), String(wanted));
    });
  }
});

test('a double click forgets the stored width and goes back to the initial one', () => {
  const p = pane({ stored: '333' });
  p.handle.dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true }));
  assert.equal(p.pane.width(), 200);
  assert.equal(p.storedNow(), null);
  assert.equal(p.window.Panes.remembered('cite.rail'), undefined);
});

test('panes work when local storage throws on every access', () => {
  const p = pane({
    before: (w) =>
      Object.defineProperty(w, 'localStorage', {
        get() {
          throw new Error('denied');
        },
      }),
  });
  assert.equal(p.pane.width(), 200);
  p.key('ArrowRight');
  assert.equal(p.pane.width(), 216);
  p.pointer('pointerdown', { button: 0, clientX: 0 });
  p.pointer('pointermove', { clientX: 10 });
  p.pointer('pointerup', { clientX: 10 });
  assert.equal(p.pane.width(), 226);
  assert.equal(p.window.Panes.remembered('cite.rail'), undefined);
  p.window.Panes.forget('cite.rail');
});

test('destroy removes the listeners', () => {
  const p = pane();
  p.pane.destroy();
  p.key('End');
  assert.equal(p.pane.width(), 200);
});
