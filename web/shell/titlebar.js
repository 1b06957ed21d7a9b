'use strict';
// The integrated title bar: the page draws the caption row with its own
// Minimise, Maximise and Close buttons, drags and resizes the window through
// the framework, and reports where the Maximise button is. The mode is
// decided once at start; a changed mode takes effect at the next start.
(() => {
  const root = document.documentElement;
  const BUILT_IN = {
    platform: 'windows',
    style: 'system',
    layout: ':minimize,maximize,close',
    icons: {},
  };
  const LABELS = { minimize: 'Minimise', maximize: 'Maximise', close: 'Close' };
  const CLASSES = {
    minimize: 'vo-caption-min',
    maximize: 'vo-caption-max',
    close: 'vo-caption-close',
  };
  const FONT_GLYPHS = {
    minimize: '\ue921',
    maximize: '\ue922',
    restore: '\ue923',
    close: '\ue8bb',
  };
  const SVG_GLYPHS = {
    minimize: '<path d="M0 5.5h10"/>',
    maximize: '<rect x="0.5" y="0.5" width="9" height="9"/>',
    restore: '<rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/>',
    close: '<path d="M0.5 0.5l9 9M9.5 0.5l-9 9"/>',
  };
  const NO_DRAG =
    'button, a[href], input, select, textarea, label, summary, details, [role=button], ' +
    '[role=textbox], [role=tab], [role=checkbox], [role=menuitem], [contenteditable], [data-vo-no-drag], ' +
    '.vo-caption-buttons';
  const WINDOWS_EDGES = [
    ['n', 'North'],
    ['nw', 'NorthWest'],
    ['ne', 'NorthEast'],
  ];
  // Without a native frame every edge must resize.
  const ALL_EDGES = WINDOWS_EDGES.concat([
    ['s', 'South'],
    ['e', 'East'],
    ['w', 'West'],
    ['sw', 'SouthWest'],
    ['se', 'SouthEast'],
  ]);
  const HOVER_POLL_MS = 32;

  let started = false;
  let mode = 'system';
  let appearance = BUILT_IN;
  let row = null;
  let fontGlyphs = false;
  let hoverTimer = null;
  let stopHover = () => {};
  let lastBackground = '';

  function invoke(cmd, args) {
    const api = window.__VESK__;
    const call = api && api.core && api.core.invoke;
    if (typeof call !== 'function') return Promise.reject(new Error('this needs the desktop app'));
    try {
      return Promise.resolve(call(cmd, args === undefined ? {} : args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  async function backend(cmd, args, fallback) {
    try {
      return await invoke(cmd, args);
    } catch (error) {
      console.warn('[titlebar] ' + cmd + ' failed:', error);
      return fallback;
    }
  }

  function currentWindow() {
    const api = window.__VESK__;
    const win = api && api.window;
    return win && typeof win.getCurrentWindow === 'function' ? win.getCurrentWindow() : null;
  }

  const quietly = (promise) => Promise.resolve(promise).catch(() => {});

  async function available() {
    return (await backend('titlebar_default', {}, false)) === true;
  }

  function readAppearance(answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    return {
      platform: typeof a.platform === 'string' ? a.platform : BUILT_IN.platform,
      style: typeof a.style === 'string' ? a.style : BUILT_IN.style,
      layout: typeof a.layout === 'string' ? a.layout : BUILT_IN.layout,
      icons: a.icons && typeof a.icons === 'object' ? a.icons : {},
      cornerRadius: typeof a.cornerRadius === 'number' ? a.cornerRadius : 0,
    };
  }

  // The buttons after the colon go at the end of the row, those before it at
  // the start; Windows always has its three at the end.
  function buttonPlaces() {
    if (appearance.platform === 'windows')
      return { start: [], end: ['minimize', 'maximize', 'close'] };
    const known = (name) => Object.prototype.hasOwnProperty.call(LABELS, name);
    const [before, after] = appearance.layout.includes(':')
      ? appearance.layout.split(':', 2)
      : ['', appearance.layout];
    const names = (text) =>
      text
        .split(',')
        .map((name) => name.trim())
        .filter(known);
    return { start: names(before), end: names(after) };
  }

  function glyph(name) {
    const icon = appearance.icons[name];
    if (typeof icon === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(icon)) {
      const span = document.createElement('span');
      span.className = 'vo-caption-theme-icon';
      span.style.setProperty('--caption-icon', 'url("' + icon + '")');
      return span;
    }
    if (fontGlyphs) return document.createTextNode(FONT_GLYPHS[name]);
    const span = document.createElement('span');
    span.className = 'vo-caption-glyph';
    span.innerHTML =
      '<svg viewBox="0 0 10 10" width="10" height="10" fill="none" stroke="currentColor" ' +
      'stroke-width="1" aria-hidden="true" focusable="false">' +
      SVG_GLYPHS[name] +
      '</svg>';
    return span;
  }

  function showGlyph(button, name) {
    button.textContent = '';
    button.append(glyph(name));
  }

  function buttonGroup(names, extraClass) {
    const group = document.createElement('div');
    group.className = 'vo-caption-buttons' + (extraClass ? ' ' + extraClass : '');
    for (const name of names) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'vo-caption-btn ' + CLASSES[name];
      button.setAttribute('aria-label', LABELS[name]);
      button.title = LABELS[name];
      button.tabIndex = -1;
      showGlyph(button, name);
      group.append(button);
    }
    return group;
  }

  function fontsPresent() {
    if (
      appearance.platform !== 'windows' ||
      !document.fonts ||
      typeof document.fonts.check !== 'function'
    )
      return false;
    try {
      return (
        document.fonts.check('10px "Segoe Fluent Icons"') ||
        document.fonts.check('10px "Segoe MDL2 Assets"')
      );
    } catch (_) {
      return false;
    }
  }

  function buildRow() {
    let found = document.querySelector('[data-vo-caption-host]');
    const host = Boolean(found);
    if (!found) found = document.querySelector('.vo-titlebar');
    if (!found) {
      found = document.createElement('div');
      found.className = 'vo-titlebar';
      const title = document.createElement('span');
      title.className = 'vo-titlebar-title';
      title.textContent = document.title;
      found.append(title);
      document.body.insertBefore(found, document.body.firstChild);
    }
    root.setAttribute('data-titlebar-mount', host ? 'host' : 'standalone');
    if (!host && !found.querySelector('.vo-titlebar-drag')) {
      const drag = document.createElement('div');
      drag.className = 'vo-titlebar-drag';
      const title = found.querySelector('.vo-titlebar-title');
      if (title) drag.append(title);
      found.append(drag);
    }
    fontGlyphs = fontsPresent();
    if (!found.querySelector('.vo-caption-buttons')) {
      const places = buttonPlaces();
      if (places.start.length > 0)
        found.insertBefore(buttonGroup(places.start, 'vo-caption-start'), found.firstChild);
      found.append(buttonGroup(places.end, ''));
    }
    return found;
  }

  function startDrag(win, event) {
    if (event.button !== 0) return;
    if (event.detail >= 2) {
      quietly(win.toggleMaximize());
      return;
    }
    quietly(win.startDragging());
  }

  function addResizeEdges(win) {
    const edges = appearance.platform === 'windows' ? WINDOWS_EDGES : ALL_EDGES;
    for (const [name, direction] of edges) {
      if (document.querySelector('.vo-resize-' + name)) continue;
      const edge = document.createElement('div');
      edge.className = 'vo-resize-edge vo-resize-' + name;
      edge.setAttribute('aria-hidden', 'true');
      edge.addEventListener('mousedown', (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        const selection = window.getSelection && window.getSelection();
        if (selection) selection.removeAllRanges();
        quietly(win.startResizeDragging(direction));
      });
      document.body.append(edge);
    }
  }

  async function showMaximized(win) {
    let maximized = false;
    try {
      maximized = (await win.isMaximized()) === true;
    } catch (_) {
      maximized = false;
    }
    const button = row && row.querySelector('.vo-caption-max');
    if (button) {
      showGlyph(button, maximized ? 'restore' : 'maximize');
      const label = maximized ? 'Restore' : 'Maximise';
      button.setAttribute('aria-label', label);
      button.title = label;
    }
    root.setAttribute('data-window-maximized', String(maximized));
    const ratio = window.devicePixelRatio || 1;
    // A maximised Windows window overhangs the screen by its frame.
    const inset =
      maximized && appearance.platform === 'windows' ? Math.round(8 * ratio) / ratio : 0;
    root.style.setProperty('--vo-caption-inset', inset + 'px');
  }

  function reportButton() {
    if (!row) return;
    const height = row.getBoundingClientRect().height;
    if (height > 0) root.style.setProperty('--vo-caption-height', height + 'px');
    if (appearance.platform !== 'windows') return;
    const button = row.querySelector('.vo-caption-max');
    const hidden = root.getAttribute('data-caption-suppressed') === 'true' || mode !== 'integrated';
    const box = button && !hidden ? button.getBoundingClientRect() : null;
    const rect = box
      ? { x: box.left, y: box.top, width: box.width, height: box.height }
      : { x: 0, y: 0, width: 0, height: 0 };
    backend('titlebar_set_max_button', rect, null);
  }

  // Only on Windows does the system take the button's pointer events, so only
  // there is its hover state asked for.
  function watchHover() {
    if (appearance.platform !== 'windows') return;
    const button = row.querySelector('.vo-caption-max');
    const stop = () => {
      clearInterval(hoverTimer);
      hoverTimer = null;
      if (button) button.classList.remove('is-hovered');
    };
    stopHover = stop;
    row.addEventListener('mouseenter', () => {
      if (hoverTimer !== null || !button) return;
      hoverTimer = setInterval(async () => {
        const hovered = (await backend('titlebar_max_hovered', {}, false)) === true;
        if (hoverTimer !== null) button.classList.toggle('is-hovered', hovered);
      }, HOVER_POLL_MS);
    });
    row.addEventListener('mouseleave', stop);
    window.addEventListener('blur', stop);
  }

  async function wire() {
    const win = currentWindow();
    if (!win) return;
    row.addEventListener('mousedown', (event) => {
      if (event.target.closest && event.target.closest(NO_DRAG)) return;
      startDrag(win, event);
    });
    for (const marked of document.querySelectorAll('[data-vo-caption-drag]')) {
      marked.addEventListener('mousedown', (event) => startDrag(win, event));
    }
    addResizeEdges(win);
    const press = (selector, action) => {
      for (const button of row.querySelectorAll(selector))
        button.addEventListener('click', () => quietly(action()));
    };
    press('.vo-caption-min', () => win.minimize());
    press('.vo-caption-max', () => win.toggleMaximize());
    press('.vo-caption-close', () => win.close());
    const onResized = () => {
      showMaximized(win);
      reportButton();
    };
    window.addEventListener('resize', onResized);
    if (typeof win.onResized === 'function') quietly(win.onResized(onResized));
    if (typeof win.onFocusChanged === 'function') {
      quietly(
        win.onFocusChanged((event) => {
          const active = Boolean(event && event.payload);
          root.setAttribute('data-window-active', String(active));
          if (!active) stopHover();
        }),
      );
    }
    await showMaximized(win);
    reportButton();
    watchHover();
  }

  function keepBackground() {
    const win = currentWindow();
    if (!win || typeof win.setBackgroundColor !== 'function') return;
    const follow = () => {
      const colour = window.getComputedStyle(document.body).backgroundColor || '';
      const parts = colour.match(/[\d.]+/g);
      if (!parts || parts.length < 3) return;
      const rgb = parts.slice(0, 3).map((part) => Math.round(Number(part)));
      const key = rgb.join(',');
      if (key === lastBackground) return;
      lastBackground = key;
      quietly(win.setBackgroundColor(rgb.concat([255])));
    };
    follow();
    new MutationObserver(follow).observe(root, {
      attributes: true,
      attributeFilter: ['class', 'data-theme', 'style'],
    });
    if (window.matchMedia) {
      const dark = window.matchMedia('(prefers-color-scheme: dark)');
      if (dark && typeof dark.addEventListener === 'function')
        dark.addEventListener('change', follow);
    }
  }

  function fallBack(error) {
    mode = 'system';
    root.setAttribute('data-titlebar', 'system');
    if (row) for (const group of row.querySelectorAll('.vo-caption-buttons')) group.remove();
    console.warn('Could not install integrated window controls', error);
  }

  async function modeControl() {
    const select = document.getElementById('titlebar-mode');
    if (!select) return;
    if (!(await available())) {
      select.hidden = true;
      return;
    }
    select.hidden = false;
    select.value = mode;
    select.addEventListener('change', () => {
      setMode(select.value);
      if (typeof window.showToast === 'function') {
        window.showToast('The title bar changes when the application next starts.');
      }
    });
  }

  async function start() {
    if (started) return;
    started = true;
    const stored = await backend('get_setting', { key: 'titlebar' }, null);
    if (stored === 'system' || stored === 'integrated') mode = stored;
    else mode = (await available()) ? 'integrated' : 'system';
    root.setAttribute('data-titlebar', mode);
    await modeControl();
    if (mode === 'system') return;
    appearance = readAppearance(await backend('titlebar_appearance', {}, BUILT_IN));
    root.setAttribute('data-caption-platform', appearance.platform);
    root.setAttribute('data-caption-style', appearance.style);
    try {
      row = buildRow();
      await wire();
      await invoke('titlebar_install', {});
    } catch (error) {
      fallBack(error);
      return;
    }
    window.addEventListener('vo-titlebar-layout', () => window.dispatchEvent(new Event('resize')));
    if (appearance.platform === 'windows') keepBackground();
  }

  function setTitle(text) {
    const title = document.querySelector('.vo-titlebar-title');
    if (title) title.textContent = text === undefined || text === null ? '' : String(text);
  }

  function suppress(hide) {
    root.setAttribute('data-caption-suppressed', hide ? 'true' : 'false');
    window.dispatchEvent(new Event('vo-titlebar-layout'));
  }

  function setMode(next) {
    if (next !== 'system' && next !== 'integrated') return;
    mode = next;
    backend('set_setting', { key: 'titlebar', value: next }, null);
  }

  window.VeskTitlebar = Object.freeze({ mode: () => mode, setTitle, suppress, setMode, available });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => {
      start();
    });
  } else {
    start();
  }
})();
