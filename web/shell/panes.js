'use strict';
// Resizable panes whose widths are remembered in local storage. The module
// only sets a custom property; the layout reads it.
(() => {
  const PREFIX = 'veskoffice.pane.';
  const STEP = 16;
  const BIG_STEP = 48;

  // A locked-down profile throws on every access: the pane still resizes, it is
  // only not remembered.
  function remembered(key) {
    try {
      const text = window.localStorage.getItem(PREFIX + key);
      if (text === null || text.trim() === '') return undefined;
      const width = Number(text);
      return Number.isFinite(width) ? width : undefined;
    } catch (_) {
      return undefined;
    }
  }

  function forget(key) {
    try {
      window.localStorage.removeItem(PREFIX + key);
    } catch (_) {
      // Nothing was remembered, then.
    }
  }

  function store(key, width) {
    try {
      window.localStorage.setItem(PREFIX + key, String(Math.round(width)));
    } catch (_) {
      // Not remembered.
    }
  }

  const numberOr = (value, fallback) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;

  function resizable(options) {
    const o = options || {};
    const handle = o.handle;
    if (!handle) return null;
    const doc = handle.ownerDocument;
    const root = doc.documentElement;
    const min = numberOr(o.min, 120);
    const max = Math.max(min, numberOr(o.max, 640));
    const clamp = (width) => Math.min(max, Math.max(min, width));
    const initial = clamp(numberOr(o.initial, min));
    const target = o.target || root;
    const atEnd = o.edge === 'end';
    let width = initial;

    function apply(next, save) {
      const wanted = Number(next);
      if (!Number.isFinite(wanted)) return;
      width = clamp(wanted);
      if (o.variable) target.style.setProperty(o.variable, width + 'px');
      handle.setAttribute('aria-valuenow', String(Math.round(width)));
      if (save && o.key !== undefined) store(o.key, width);
      if (typeof o.onChange === 'function') o.onChange(width);
    }

    handle.setAttribute('role', 'separator');
    handle.setAttribute('aria-orientation', 'vertical');
    handle.setAttribute('aria-valuemin', String(Math.round(min)));
    handle.setAttribute('aria-valuemax', String(Math.round(max)));
    if (!handle.hasAttribute('tabindex')) handle.tabIndex = 0;
    if (!handle.hasAttribute('aria-label')) handle.setAttribute('aria-label', 'Resize panel');

    let drag = null;
    const onDown = (event) => {
      if (event.button !== 0) return;
      drag = { x: event.clientX, start: width, pointer: event.pointerId };
      try {
        handle.setPointerCapture(event.pointerId);
      } catch (_) {
        // Without capture the drag still follows the handle.
      }
      root.classList.add('pane-resizing');
      event.preventDefault();
    };
    const onMove = (event) => {
      if (!drag) return;
      const moved = event.clientX - drag.x;
      apply(drag.start + (atEnd ? -moved : moved), false);
    };
    // Stored once per drag, on release.
    const onUp = () => {
      if (!drag) return;
      const ended = drag;
      drag = null;
      try {
        handle.releasePointerCapture(ended.pointer);
      } catch (_) {
        // Already released.
      }
      root.classList.remove('pane-resizing');
      if (o.key !== undefined) store(o.key, width);
    };
    const onKey = (event) => {
      const step = event.shiftKey ? BIG_STEP : STEP;
      const grow = atEnd ? -1 : 1;
      let next;
      switch (event.key) {
        case 'ArrowLeft':
          next = width - step * grow;
          break;
        case 'ArrowRight':
          next = width + step * grow;
          break;
        case 'Home':
          next = min;
          break;
        case 'End':
          next = max;
          break;
        case 'Enter':
        case ' ':
          next = initial;
          break;
        default:
          return;
      }
      event.preventDefault();
      apply(next, true);
    };
    const reset = () => {
      if (o.key !== undefined) forget(o.key);
      apply(initial, false);
    };

    const listeners = [
      ['pointerdown', onDown],
      ['pointermove', onMove],
      ['pointerup', onUp],
      ['pointercancel', onUp],
      ['lostpointercapture', onUp],
      ['keydown', onKey],
      ['dblclick', reset],
    ];
    for (const [type, listener] of listeners) handle.addEventListener(type, listener);

    const start = o.key !== undefined ? remembered(o.key) : undefined;
    apply(start === undefined ? initial : start, false);

    return {
      set: (next) => apply(next, true),
      reset,
      width: () => width,
      destroy() {
        for (const [type, listener] of listeners) handle.removeEventListener(type, listener);
        if (drag) root.classList.remove('pane-resizing');
        drag = null;
      },
    };
  }

  window.Panes = Object.freeze({ resizable, remembered, forget });
})();
