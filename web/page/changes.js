// The write protocol: one change at a time, the busy blanket over every
// write control, the lists read again after a change and a sync soon after.
import { $, say, dialogStatus } from './elements.js';
import { state, notify, invoke, errorText } from './store.js';
import { refresh } from './library.js';
import { syncSoon } from './sync.js';

const NOT_REFRESHED =
  'Saved, but the library could not be refreshed. Select the current view to try again.';

// The open dialog that shows a change's failure beside the status line.
function openDialogStatus() {
  for (const id of ['collection-dialog', 'detach-dialog', 'filing-dialog']) {
    if ($(id).open) return dialogStatus(id);
  }
  return null;
}

// Resolved when busy ends next: after the pending notes' flush has started.
const idleWaiters = [];
export function whenIdle() {
  return new Promise((resolve) => idleWaiters.push(resolve));
}

export function setBusy(on) {
  state.busy = on;
  for (const element of document.querySelectorAll('[data-write]')) element.disabled = on;
  for (const element of $('create-dialog').querySelectorAll('input, select, textarea, button'))
    element.disabled = on;
  for (const button of $('detach-dialog').querySelectorAll('.dialog-actions button'))
    button.disabled = on;
  $('btn-open').disabled = on;
  $('btn-import').disabled = on;
  // Controls with conditions of their own are drawn again over the blanket.
  notify('busy');
  if (!on) {
    // Pending notes wait for the work that ends here to finish.
    Promise.resolve().then(() => notify('idle'));
    for (const resolve of idleWaiters.splice(0)) resolve();
  }
}

// One change at a time: the action's commands run one after another, the
// lists are read again, and a sync follows a few seconds later. Answers
// whether the change was saved; a change asked for while busy is ignored.
export async function write(action, followUp) {
  if (state.busy) return false;
  const focused = document.activeElement;
  const mark = focused && focused.getAttribute ? focused.getAttribute('data-focus') : null;
  setBusy(true);
  say('');
  for (const id of ['filing-dialog', 'collection-dialog']) dialogStatus(id).textContent = '';
  let saved = false;
  try {
    const result = await action();
    if (followUp) followUp(result);
    saved = true;
  } catch (error) {
    const message = 'Could not save: ' + errorText(error);
    say(message);
    const status = openDialogStatus();
    if (status) status.textContent = message;
  }
  if (saved) {
    const before = $('status').textContent;
    if (!(await refresh())) say(NOT_REFRESHED);
    else if ($('status').textContent !== before) say(before);
    syncSoon(4000);
  }
  setBusy(false);
  const again = mark ? document.querySelector('[data-focus="' + CSS.escape(mark) + '"]') : null;
  if (again) again.focus();
  return saved;
}

export function toggleRead(work) {
  return write(() => invoke('set_read', { id: work.id, read: work.read !== true }));
}

export function toggleFavourite(work) {
  return write(() => invoke('set_favourite', { id: work.id, favourite: work.favourite !== true }));
}

// One write that sets `field` to `value` on every work that differs.
export function setEach(works, field, command, value) {
  const changing = works.filter((w) => (w[field] === true) !== value);
  return write(async () => {
    for (const work of changing) await invoke(command, { id: work.id, [field]: value });
  });
}
