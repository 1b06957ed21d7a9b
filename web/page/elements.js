// Making elements: text nodes only for library values, the page's one icon
// set, buttons inside rows, dialogs, the status line and the toast.
import { state } from './store.js';
import { text } from './words.js';

export const $ = (id) => document.getElementById(id);

// Writes the text only where it differs: every write lays the page out again.
export function setText(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

export function node(tag, className, content) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (content !== undefined && content !== null) element.textContent = String(content);
  return element;
}

// The page's own drawings, 24 by 24, stroked in the text colour.
const ICONS = {
  search: ['M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M15.5 15.5L20 20'],
  plus: ['M12 5v14', 'M5 12h14'],
  import: ['M12 3v12', 'M7 10l5 5l5-5', 'M4 19h16'],
  sync: [
    'M4 12a8 8 0 0 1 13.7-5.6L20 8',
    'M20 4v4h-4',
    'M20 12a8 8 0 0 1-13.7 5.6L4 16',
    'M4 20v-4h4',
  ],
  folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  home: ['M4 11l8-7l8 7', 'M6 9.5V20h12V9.5', 'M10 20v-5h4v5'],
  clock: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 7v5l3 2'],
  star: ['M12 3.5l2.6 5.3l5.9.9l-4.2 4.1l1 5.8L12 16.8l-5.3 2.8l1-5.8l-4.2-4.1l5.9-.9z'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  restore: ['M4 12a8 8 0 1 0 2.3-5.7', 'M4 4v4h4'],
  people: [
    'M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7z',
    'M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6',
    'M16 4.5a3.2 3.2 0 0 1 0 6.2',
    'M18 14.5c1.8.8 3 2.9 3 5.5',
  ],
  box: ['M3 7l9-4l9 4v10l-9 4l-9-4z', 'M3 7l9 4l9-4', 'M12 11v10'],
  tag: ['M3 12V4h8l10 10l-8 8z', 'M7.5 8.5h.01'],
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 12h6', 'M9 16h6'],
  book: ['M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z', 'M5 17a3 3 0 0 1 3-3h10'],
  link: [
    'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1',
    'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  ],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  chevron: ['M9 6l6 6l-6 6'],
  list: ['M8 6h12', 'M8 12h12', 'M8 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
  grid: ['M4 4h7v7H4z', 'M13 4h7v7h-7z', 'M4 13h7v7H4z', 'M13 13h7v7h-7z'],
  grip: ['M9 6h.01', 'M15 6h.01', 'M9 12h.01', 'M15 12h.01', 'M9 18h.01', 'M15 18h.01'],
  external: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  quote: ['M9 7H6a2 2 0 0 0-2 2v3h5v5H4', 'M20 7h-3a2 2 0 0 0-2 2v3h5v5h-5'],
};

// Drawn once per name and cloned after: a long list draws many of each.
const drawn = new Map();

export function icon(name) {
  const key = Object.prototype.hasOwnProperty.call(ICONS, name) ? name : 'file';
  let svg = drawn.get(key);
  if (!svg) {
    const ns = 'http://www.w3.org/2000/svg';
    svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '20');
    svg.setAttribute('height', '20');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.7');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.classList.add('icon');
    for (const d of ICONS[key]) {
      const path = document.createElementNS(ns, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    drawn.set(key, svg);
  }
  return svg.cloneNode(true);
}

export function fillIcons(root) {
  for (const slot of root.querySelectorAll('[data-icon]')) {
    slot.replaceChildren(icon(slot.dataset.icon));
  }
}

export function markUnavailable(element) {
  const reason = element.getAttribute('data-unavailable');
  element.setAttribute('aria-disabled', 'true');
  element.setAttribute('aria-description', reason);
  element.title = reason;
}

// A button inside a row or card: its own click never reaches the row.
export function liveButton(iconName, label, action, className, writes) {
  const button = node('button', className);
  button.type = 'button';
  button.setAttribute('aria-label', label);
  button.title = label;
  if (iconName) button.appendChild(icon(iconName));
  if (writes) {
    button.setAttribute('data-write', '');
    button.disabled = state.busy;
  }
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (action) action(event);
  });
  return button;
}

export function say(message) {
  const status = $('status');
  // An empty line is left alone; a sentence said again is written again, to be announced again.
  if (message || status.textContent !== '') status.textContent = text(message);
  status.hidden = !message;
}

export function openDialog(id) {
  const dialog = $(id);
  if (!dialog.open) {
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  }
}

export function closeDialog(id) {
  const dialog = $(id);
  if (dialog && dialog.open) {
    if (typeof dialog.close === 'function') dialog.close();
    else dialog.removeAttribute('open');
  }
}

// A dialog's close event comes a task after it closes; opened again by
// then, the dialog keeps its state and the event is not its own.
export function onClosed(dialog, handler) {
  const listener = () => {
    if (!dialog.open) handler();
  };
  dialog.addEventListener('close', listener);
  return listener;
}

export function dialogStatus(id) {
  return $(id).querySelector('.dialog-status');
}

let toastTimer = null;

export function toast(message, label, action) {
  clearTimeout(toastTimer);
  const element = node('div', 'toast');
  element.setAttribute('role', 'status');
  element.appendChild(node('span', 'toast-message', message));
  if (label) {
    const button = node('button', 'toast-action', label);
    button.type = 'button';
    button.addEventListener('click', () => {
      clearTimeout(toastTimer);
      element.remove();
      action();
    });
    element.appendChild(button);
  }
  $('toast-container').replaceChildren(element);
  toastTimer = setTimeout(() => element.remove(), 8000);
}

let answerConfirm = null;

// Cancel holds the focus, so Enter alone never deletes; only the action
// button answers yes.
export function confirmDanger(title, note, actionLabel) {
  const dialog = $('confirm-dialog');
  $('confirm-title').textContent = title;
  dialog.querySelector('.dialog-body').replaceChildren(node('p', 'confirm-note', note));
  const actions = dialog.querySelector('.dialog-actions');
  for (const old of actions.querySelectorAll('.confirm-action')) old.remove();
  const confirm = node('button', 'confirm-action danger', actionLabel);
  confirm.type = 'button';
  confirm.addEventListener('click', () => dialog.close('yes'));
  actions.appendChild(confirm);
  dialog.returnValue = '';
  // Asked again at once, the last asking's close must not answer this one.
  if (answerConfirm) answerConfirm(false);
  return new Promise((resolve) => {
    const answer = (yes) => {
      dialog.removeEventListener('close', onClose);
      if (answerConfirm === answer) answerConfirm = null;
      resolve(yes);
    };
    const onClose = onClosed(dialog, () => answer(dialog.returnValue === 'yes'));
    answerConfirm = answer;
    openDialog('confirm-dialog');
    actions.querySelector('[data-close]').focus();
  });
}

export function isTextEntry(element) {
  if (element.isContentEditable) return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return ![
    'checkbox',
    'radio',
    'button',
    'submit',
    'reset',
    'image',
    'file',
    'range',
    'color',
  ].includes(element.type);
}

// Resolves once the page's next frame is painted (or after 200 ms, when no
// frame comes): what the backend is asked for then waits behind what shows.
export function afterNextFrame() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 200);
  });
}
