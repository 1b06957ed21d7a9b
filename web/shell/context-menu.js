'use strict';
// The one context menu of the window, drawn by the page in place of the
// engine's own. Providers answer with items; text fields get Cut, Copy, Paste
// and Select All when the provider has nothing for them.
(() => {
  const GAP = 4;
  const CANNOT_EDIT = 'This field cannot be edited.';
  const PASSWORD = 'A password is not copied out of its field.';
  const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);
  const MAC_GLYPHS = {
    Mod: '\u2318',
    Shift: '\u21e7',
    Alt: '\u2325',
    Ctrl: '\u2303',
    Delete: '\u232b',
  };

  // The open stack: the top menu first, then each open submenu.
  let open = null;
  let latestOffer = 0;

  const isSeparator = (item) => Boolean(item && item.separator);
  const hasSubmenu = (item) => Boolean(item && Array.isArray(item.submenu));

  function isMac(mac) {
    if (mac !== undefined) return Boolean(mac);
    const nav = window.navigator || {};
    const platform = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || '';
    return String(platform).toLowerCase().includes('mac');
  }

  function shortcut(text, mac) {
    if (!text) return '';
    const parts = String(text).split('+');
    if (isMac(mac)) return parts.map((part) => MAC_GLYPHS[part] || part).join('');
    return parts.map((part) => (part === 'Mod' ? 'Ctrl' : part)).join('+');
  }

  const keyShortcuts = (text, mac) =>
    String(text)
      .split('+')
      .map((part) => (part === 'Mod' ? (isMac(mac) ? 'Meta' : 'Control') : part))
      .join('+');

  function place(x, y, width, height, windowWidth, windowHeight, parent) {
    let left;
    let top;
    if (parent) {
      left = parent.right - 2;
      if (left + width > windowWidth - GAP) left = parent.left - width + 2;
      top = parent.top - 4;
    } else {
      left = x;
      top = y;
      if (left + width > windowWidth - GAP) left = x - width;
      if (top + height > windowHeight - GAP) top = y - height;
    }
    // A menu larger than the window is pinned at the gap and scrolls inside.
    left = Math.max(GAP, Math.min(left, windowWidth - width - GAP));
    top = Math.max(GAP, Math.min(top, windowHeight - height - GAP));
    return { left: Math.round(left), top: Math.round(top) };
  }

  function step(items, from, direction) {
    const count = items.length;
    if (!items.some((item) => !isSeparator(item))) return -1;
    let at = from;
    for (let i = 0; i < count; i++) {
      at = (((at + direction) % count) + count) % count;
      if (!isSeparator(items[at])) return at;
    }
    return -1;
  }

  // The first item that can act, else the first one at all, so the reason of
  // an all-disabled menu can still be read.
  function firstUsable(items) {
    const usable = items.findIndex((item) => !isSeparator(item) && !item.disabled);
    return usable >= 0 ? usable : items.findIndex((item) => !isSeparator(item));
  }

  function tidy(items) {
    const kept = [];
    for (const item of Array.isArray(items) ? items : []) {
      if (!item) continue;
      if (isSeparator(item)) {
        if (kept.length > 0 && !isSeparator(kept[kept.length - 1])) kept.push(item);
      } else {
        kept.push(item);
      }
    }
    while (kept.length > 0 && isSeparator(kept[kept.length - 1])) kept.pop();
    return kept;
  }

  function iconMarkup(name) {
    const set = window.ShellIcons || window.Icons;
    const icons = set && set.ICONS;
    return icons && name && Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : '';
  }

  function buildMenu(items, depth, label) {
    const menu = document.createElement('div');
    menu.className = 'context-menu';
    menu.setAttribute('role', 'menu');
    if (label) menu.setAttribute('aria-label', label);
    menu.dataset.depth = String(depth);
    menu.tabIndex = -1;
    const buttons = items.map((item) => {
      if (isSeparator(item)) {
        const line = document.createElement('div');
        line.className = 'context-menu-separator';
        line.setAttribute('role', 'separator');
        menu.append(line);
        return line;
      }
      const button = document.createElement('button');
      button.type = 'button';
      button.tabIndex = -1;
      button.className = 'context-menu-item' + (item.danger ? ' danger' : '');
      if (typeof item.checked === 'boolean') {
        button.setAttribute('role', 'menuitemcheckbox');
        button.setAttribute('aria-checked', String(item.checked));
      } else {
        button.setAttribute('role', 'menuitem');
      }
      if (hasSubmenu(item)) {
        button.setAttribute('aria-haspopup', 'menu');
        button.setAttribute('aria-expanded', 'false');
      }
      if (item.disabled) {
        button.setAttribute('aria-disabled', 'true');
        if (typeof item.disabled === 'string') {
          button.title = item.disabled;
          button.setAttribute('aria-description', item.disabled);
        }
      }
      const icon = document.createElement('span');
      icon.className = 'context-menu-icon';
      icon.setAttribute('aria-hidden', 'true');
      if (item.swatch) {
        const swatch = document.createElement('span');
        swatch.className = 'context-menu-swatch';
        swatch.style.background = String(item.swatch);
        icon.append(swatch);
      } else {
        // Only our own drawings go in as markup.
        icon.innerHTML = iconMarkup(item.checked === true ? 'check' : item.icon);
      }
      const text = document.createElement('span');
      text.className = 'context-menu-label';
      text.textContent = item.label === undefined || item.label === null ? '' : String(item.label);
      button.append(icon, text);
      if (hasSubmenu(item)) {
        const arrow = document.createElement('span');
        arrow.className = 'context-menu-arrow';
        arrow.textContent = '\u203a';
        button.append(arrow);
      } else if (item.shortcut) {
        const keys = document.createElement('span');
        keys.className = 'context-menu-shortcut';
        keys.textContent = shortcut(item.shortcut);
        button.append(keys);
        button.setAttribute('aria-keyshortcuts', keyShortcuts(item.shortcut));
      } else if (item.swatch && item.checked === true) {
        const tick = document.createElement('span');
        tick.className = 'context-menu-shortcut';
        tick.textContent = '\u2713';
        button.append(tick);
      }
      menu.append(button);
      return button;
    });
    return { menu, buttons };
  }

  function show(items, depth, at, parentRect, parentIndex) {
    const { menu, buttons } = buildMenu(items, depth, depth === 0 ? open.label : '');
    menu.style.left = '0px';
    menu.style.top = '0px';
    document.body.append(menu);
    const box = menu.getBoundingClientRect();
    const spot = place(
      at ? at.x : 0,
      at ? at.y : 0,
      box.width,
      box.height,
      window.innerWidth,
      window.innerHeight,
      parentRect,
    );
    menu.style.left = spot.left + 'px';
    menu.style.top = spot.top + 'px';
    const entry = { menu, buttons, items, depth, parentIndex };
    buttons.forEach((button, index) => {
      if (isSeparator(items[index])) return;
      button.addEventListener('click', (event) => {
        event.preventDefault();
        activate(entry, index);
      });
      button.addEventListener('mousemove', () => hover(entry, index));
    });
    open.stack.push(entry);
    return entry;
  }

  function focusItem(entry, index) {
    if (!entry || index < 0 || !entry.buttons[index]) return;
    entry.buttons[index].focus({ preventScroll: true });
  }

  function closeFrom(depth, focusParent) {
    if (!open) return;
    while (open.stack.length > depth) open.stack.pop().menu.remove();
    const parent = open.stack[depth - 1];
    if (!parent) return;
    for (const button of parent.buttons) {
      if (button.getAttribute('aria-expanded') === 'true') {
        button.setAttribute('aria-expanded', 'false');
        button.classList.remove('is-open');
        if (focusParent) button.focus({ preventScroll: true });
      }
    }
  }

  function openSubmenu(entry, index, moveFocus) {
    const item = entry.items[index];
    if (!hasSubmenu(item) || item.disabled) return;
    const next = open.stack[entry.depth + 1];
    if (next && next.parentIndex === index) {
      if (moveFocus) focusItem(next, firstUsable(next.items));
      return;
    }
    closeFrom(entry.depth + 1, false);
    const items = tidy(item.submenu);
    if (!items.some((sub) => !isSeparator(sub))) return;
    const button = entry.buttons[index];
    button.setAttribute('aria-expanded', 'true');
    button.classList.add('is-open');
    const sub = show(items, entry.depth + 1, null, button.getBoundingClientRect(), index);
    if (moveFocus) focusItem(sub, firstUsable(items));
  }

  function hover(entry, index) {
    if (!open) return;
    const button = entry.buttons[index];
    if (entry.menu.ownerDocument.activeElement !== button) button.focus({ preventScroll: true });
    const item = entry.items[index];
    if (hasSubmenu(item) && !item.disabled) openSubmenu(entry, index, false);
    else closeFrom(entry.depth + 1, false);
  }

  function activate(entry, index) {
    const item = entry.items[index];
    if (!item || isSeparator(item) || item.disabled) return;
    if (hasSubmenu(item)) {
      openSubmenu(entry, index, true);
      return;
    }
    close(true);
    if (typeof item.action !== 'function') return;
    try {
      const done = item.action();
      if (done && typeof done.catch === 'function') done.catch((error) => console.error(error));
    } catch (error) {
      console.error(error);
    }
  }

  function entryWithFocus() {
    const focused = document.activeElement;
    for (let i = open.stack.length - 1; i >= 0; i--) {
      if (open.stack[i].menu.contains(focused)) return open.stack[i];
    }
    return open.stack[open.stack.length - 1];
  }

  function typeAhead(entry, from, key) {
    const wanted = key.toLowerCase();
    const count = entry.items.length;
    for (let i = 1; i <= count; i++) {
      const at = (from + i + count) % count;
      const item = entry.items[at];
      if (isSeparator(item)) continue;
      if (
        String(item.label || '')
          .toLowerCase()
          .startsWith(wanted)
      )
        return at;
    }
    return -1;
  }

  function onKey(event) {
    if (!open) return;
    const entry = entryWithFocus();
    const items = entry.items;
    const at = entry.buttons.indexOf(document.activeElement);
    switch (event.key) {
      case 'ArrowDown':
        focusItem(entry, step(items, at, 1));
        break;
      case 'ArrowUp':
        focusItem(entry, step(items, at < 0 ? 0 : at, -1));
        break;
      case 'Home':
        focusItem(entry, step(items, -1, 1));
        break;
      case 'End':
        focusItem(entry, step(items, items.length, -1));
        break;
      case 'Enter':
      case ' ':
        if (at >= 0) activate(entry, at);
        break;
      case 'ArrowRight':
        if (at >= 0) openSubmenu(entry, at, true);
        break;
      case 'ArrowLeft':
        if (entry.depth > 0) closeFrom(entry.depth, true);
        break;
      case 'Escape':
        if (entry.depth > 0) closeFrom(entry.depth, true);
        else close(true);
        break;
      case 'Tab':
        close(true);
        break;
      default:
        if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
        focusItem(entry, typeAhead(entry, at, event.key));
    }
    event.preventDefault();
    event.stopPropagation();
  }

  const inMenus = (target) =>
    Boolean(open && open.stack.some((entry) => entry.menu.contains(target)));

  function onPress(event) {
    if (!inMenus(event.target)) close(false);
  }

  function onScroll(event) {
    if (open && !open.touch && !inMenus(event.target)) close(false);
  }

  function onResize() {
    if (!open) return;
    // A touch keyboard coming and going changes only the height.
    if (open.touch && window.innerWidth === open.width) return;
    close(false);
  }

  function onBlur() {
    if (open && !open.touch) close(false);
  }

  const windowListeners = [
    ['resize', onResize],
    ['blur', onBlur],
  ];
  const documentListeners = [
    ['keydown', onKey],
    ['pointerdown', onPress],
    ['mousedown', onPress],
    ['wheel', onScroll],
    ['scroll', onScroll],
  ];

  function close(restore) {
    if (!open) return;
    const closing = open;
    open = null;
    for (const entry of closing.stack) entry.menu.remove();
    for (const [type, listener] of windowListeners) window.removeEventListener(type, listener);
    for (const [type, listener] of documentListeners)
      document.removeEventListener(type, listener, true);
    const back = closing.returnFocus;
    if (restore && back && typeof back.focus === 'function' && back.isConnected)
      back.focus({ preventScroll: true });
  }

  function openMenu(items, options) {
    const o = options || {};
    const returnFocus = 'returnFocus' in o ? o.returnFocus : document.activeElement;
    close(false);
    const kept = tidy(items);
    if (!kept.some((item) => !isSeparator(item))) return null;
    open = {
      stack: [],
      label: o.label || '',
      returnFocus,
      touch: Boolean(o.touch),
      width: window.innerWidth,
      height: window.innerHeight,
    };
    const entry = show(kept, 0, { x: Number(o.x) || 0, y: Number(o.y) || 0 }, null, -1);
    for (const [type, listener] of windowListeners) window.addEventListener(type, listener);
    for (const [type, listener] of documentListeners)
      document.addEventListener(type, listener, true);
    focusItem(entry, firstUsable(kept));
    return entry.menu;
  }

  // The text menu's fields.
  function isEditingHost(element) {
    for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
      if (!node.hasAttribute('contenteditable')) continue;
      const value = node.getAttribute('contenteditable').toLowerCase();
      return value === '' || value === 'true' || value === 'plaintext-only';
    }
    return false;
  }

  function editableFrom(target) {
    let element = target && target.nodeType === 1 ? target : target && target.parentElement;
    if (!element) return null;
    if (element.tagName === 'TEXTAREA') return element;
    if (element.tagName === 'INPUT') {
      return TEXT_TYPES.has(String(element.type || 'text').toLowerCase()) ? element : null;
    }
    if (!isEditingHost(element)) return null;
    // The outermost element of the editable region.
    while (element.parentElement && isEditingHost(element.parentElement))
      element = element.parentElement;
    return element;
  }

  const isField = (field) => field.tagName === 'INPUT' || field.tagName === 'TEXTAREA';

  function fieldSelection(field) {
    try {
      const start = field.selectionStart;
      const end = field.selectionEnd;
      return typeof start === 'number' && typeof end === 'number' ? { start, end } : null;
    } catch (_) {
      return null;
    }
  }

  function textState(field, doc) {
    const d = doc || field.ownerDocument;
    if (!isField(field)) {
      const selection = d.getSelection && d.getSelection();
      const selected = Boolean(
        selection &&
          !selection.isCollapsed &&
          selection.rangeCount > 0 &&
          field.contains(selection.getRangeAt(0).commonAncestorContainer),
      );
      return { writable: true, selected, password: false };
    }
    const range = fieldSelection(field);
    return {
      writable: !field.disabled && !field.readOnly,
      selected: Boolean(range && range.end > range.start),
      password: field.tagName === 'INPUT' && String(field.type).toLowerCase() === 'password',
    };
  }

  function remember(field, doc) {
    const d = doc || field.ownerDocument;
    if (isField(field)) return { range: fieldSelection(field) };
    const selection = d.getSelection && d.getSelection();
    return {
      dom: selection && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null,
    };
  }

  function restore(field, doc, saved) {
    const d = doc || field.ownerDocument;
    field.focus({ preventScroll: true });
    if (isField(field)) {
      if (saved.range) {
        try {
          field.setSelectionRange(saved.range.start, saved.range.end);
        } catch (_) {
          // A field without a text selection.
        }
      }
    } else if (saved.dom) {
      const selection = d.getSelection();
      selection.removeAllRanges();
      selection.addRange(saved.dom);
    }
  }

  function selectedText(field, doc) {
    if (isField(field)) {
      const range = fieldSelection(field);
      return range ? field.value.slice(range.start, range.end) : '';
    }
    const selection = (doc || field.ownerDocument).getSelection();
    return selection ? selection.toString() : '';
  }

  function replaceSelection(field, doc, text) {
    if (isField(field)) {
      const range = fieldSelection(field) || { start: field.value.length, end: field.value.length };
      field.setRangeText(text, range.start, range.end, 'end');
      field.dispatchEvent(
        new (window.InputEvent || Event)('input', {
          bubbles: true,
          inputType: text ? 'insertFromPaste' : 'deleteByCut',
          data: text || null,
        }),
      );
      return;
    }
    const selection = (doc || field.ownerDocument).getSelection();
    if (!selection || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    range.deleteContents();
    if (text) {
      const node = field.ownerDocument.createTextNode(text);
      range.insertNode(node);
      range.setStartAfter(node);
      range.collapse(true);
      selection.removeAllRanges();
      selection.addRange(range);
    }
  }

  function runCommand(doc, name) {
    try {
      return Boolean(doc.execCommand && doc.execCommand(name));
    } catch (_) {
      return false;
    }
  }

  function clipboard() {
    return window.navigator && window.navigator.clipboard;
  }

  function announce(doc, text) {
    let live = doc.getElementById('context-menu-live');
    if (!live) {
      live = doc.createElement('div');
      live.id = 'context-menu-live';
      live.className = 'context-menu-live';
      live.setAttribute('role', 'status');
      live.setAttribute('aria-live', 'polite');
      doc.body.append(live);
    }
    live.textContent = '';
    live.textContent = text;
  }

  function textItems(field, doc, saved) {
    const d = doc || field.ownerDocument;
    const kept = saved || remember(field, d);
    const state = textState(field, d);
    const cutWhy = !state.writable
      ? CANNOT_EDIT
      : state.password
        ? PASSWORD
        : !state.selected
          ? 'Select some text to cut it.'
          : false;
    const copyWhy = state.password
      ? PASSWORD
      : !state.selected
        ? 'Select some text to copy it.'
        : false;
    const pasteWhy = !state.writable ? CANNOT_EDIT : false;
    const copyOut = (cut) => {
      restore(field, d, kept);
      if (runCommand(d, cut ? 'cut' : 'copy')) return;
      const text = selectedText(field, d);
      const board = clipboard();
      if (!board || typeof board.writeText !== 'function') return;
      board.writeText(text).then(
        () => {
          if (cut) replaceSelection(field, d, '');
        },
        () => {},
      );
    };
    const pasteIn = () => {
      restore(field, d, kept);
      const fallback = () => {
        if (!runCommand(d, 'paste')) {
          announce(
            d,
            'This window cannot read the clipboard. Paste with ' + shortcut('Mod+V') + '.',
          );
        }
      };
      const board = clipboard();
      if (!board || typeof board.readText !== 'function') {
        fallback();
        return;
      }
      board.readText().then((text) => {
        restore(field, d, kept);
        replaceSelection(field, d, String(text));
      }, fallback);
    };
    const selectAll = () => {
      field.focus({ preventScroll: true });
      if (isField(field)) {
        field.select();
        return;
      }
      const range = d.createRange();
      range.selectNodeContents(field);
      const selection = d.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    };
    return [
      {
        label: 'Cut',
        icon: 'cut',
        shortcut: 'Mod+X',
        disabled: cutWhy,
        action: () => copyOut(true),
      },
      {
        label: 'Copy',
        icon: 'copy',
        shortcut: 'Mod+C',
        disabled: copyWhy,
        action: () => copyOut(false),
      },
      { label: 'Paste', icon: 'paste', shortcut: 'Mod+V', disabled: pasteWhy, action: pasteIn },
      { separator: true },
      {
        label: 'Select All',
        icon: 'selectAll',
        shortcut: 'Mod+A',
        disabled: false,
        action: selectAll,
      },
    ];
  }

  function install(options) {
    const o = options || {};
    const doc = o.doc || document;
    // Points in a frame's document are drawn in this window, scaled to the frame.
    const toWindow = (x, y) => {
      if (!o.frame) return { x, y };
      const box = o.frame.getBoundingClientRect();
      const sx = o.frame.clientWidth ? box.width / o.frame.clientWidth : 1;
      const sy = o.frame.clientHeight ? box.height / o.frame.clientHeight : 1;
      return { x: box.left + x * sx, y: box.top + y * sy };
    };
    const offer = async (event, target, at) => {
      const mine = ++latestOffer;
      const editable = editableFrom(target);
      const saved = editable ? remember(editable, doc) : null;
      const focused = doc.activeElement;
      let answer = null;
      try {
        answer = typeof o.provide === 'function' ? o.provide(event, target) : null;
        if (answer && typeof answer.then === 'function') answer = await answer;
      } catch (_) {
        answer = null;
      }
      // The latest offer wins.
      if (mine !== latestOffer) return;
      let items = Array.isArray(answer) ? answer : null;
      if (items === null && editable) items = textItems(editable, doc, saved);
      if (!items || items.length === 0) return;
      openMenu(items, {
        x: at.x,
        y: at.y,
        label: o.label,
        returnFocus: focused,
        touch: event.pointerType === 'touch',
      });
    };
    const onContextMenu = (event) => {
      if (event.defaultPrevented) return;
      event.preventDefault();
      offer(event, event.target, toWindow(event.clientX, event.clientY));
    };
    const onKeyDown = (event) => {
      if (!((event.key === 'F10' && event.shiftKey) || event.key === 'ContextMenu')) return;
      event.preventDefault();
      const target = doc.activeElement || doc.body;
      const box = target.getBoundingClientRect();
      offer(
        event,
        target,
        toWindow(box.left + Math.min(24, box.width / 2), box.top + Math.min(box.height, 24)),
      );
    };
    doc.addEventListener('contextmenu', onContextMenu);
    doc.addEventListener('keydown', onKeyDown);
    return () => {
      doc.removeEventListener('contextmenu', onContextMenu);
      doc.removeEventListener('keydown', onKeyDown);
    };
  }

  window.ContextMenu = Object.freeze({
    install,
    open: openMenu,
    close,
    isOpen: () => open !== null,
    place,
    step,
    firstUsable,
    shortcut,
    textItems,
    textState,
    editableFrom,
  });
})();
