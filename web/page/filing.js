// Filing references: the filing dialog of one reference, the selection
// actions over many, and moves into and out of the Trash.
import {
  $,
  node,
  say,
  toast,
  openDialog,
  closeDialog,
  onClosed,
  dialogStatus,
  confirmDanger,
  isTextEntry,
} from './elements.js';
import { state, invoke, errorText, workById, isTrashed, chosenVisibleIds } from './store.js';
import { text, count } from './words.js';
import { write, setBusy, toggleRead, toggleFavourite } from './changes.js';
import { refresh } from './library.js';
import { exportBibtex } from './citations.js';

// The filing dialog files one reference: its reading and favourite state,
// the Trash, and its memberships. `group` ('collections' or 'tags') is the
// part that takes the focus.
export function openFiling(id, group) {
  if (!id || !workById(id)) return;
  state.filing = id;
  dialogStatus('filing-dialog').textContent = '';
  openDialog('filing-dialog');
  drawFiling();
  const part =
    group === 'collections' ? $('filing-collections') : group === 'tags' ? $('filing-tags') : null;
  if (part) {
    part.scrollIntoView({ block: 'nearest' });
    part.focus();
  }
}

// Drawn from the lists, so it is drawn again after every refresh; a
// reference no longer listed closes it.
export function drawFiling() {
  const dialog = $('filing-dialog');
  if (!dialog.open || !state.filing) return;
  const work = workById(state.filing);
  if (!work) {
    closeDialog('filing-dialog');
    return;
  }
  const trashed = isTrashed(work);
  $('filing-work').textContent = text(work.title) || '(untitled)';
  const read = $('filing-read');
  read.textContent = work.read === true ? 'Mark unread' : 'Mark read';
  read.disabled = state.busy || trashed;
  const favourite = $('filing-favourite');
  favourite.textContent = work.favourite === true ? 'Remove favourite' : 'Add favourite';
  favourite.disabled = state.busy || trashed;
  const trash = $('filing-trash');
  trash.textContent = trashed ? 'Restore reference' : 'Move to Trash';
  trash.disabled = state.busy;
  $('filing-trashed').hidden = !trashed;
  const member = new Set(Array.isArray(work.collections) ? work.collections : []);
  drawFilingGroup(
    $('filing-collections'),
    state.collections.filter((c) => c.kind !== 'tag'),
    work,
    member,
    trashed,
  );
  drawFilingGroup(
    $('filing-tags'),
    state.collections.filter((c) => c.kind === 'tag'),
    work,
    member,
    trashed,
  );
}

function drawFilingGroup(part, groups, work, member, trashed) {
  const list = part.querySelector('.filing-list');
  // While a change is saved the boxes keep what was just ticked, instead of
  // flicking back to the lists read before it.
  const ticked = new Map();
  if (list.dataset.work === work.id) {
    for (const box of list.querySelectorAll('input[type="checkbox"]'))
      ticked.set(box.dataset.collection, box.checked);
  }
  list.dataset.work = work.id;
  const items = groups.map((group) => {
    const item = node('li', 'filing-item');
    const label = node('label');
    const box = node('input');
    box.type = 'checkbox';
    box.dataset.collection = group.id;
    box.setAttribute('data-focus', 'membership:' + group.id);
    box.checked = state.busy && ticked.has(group.id) ? ticked.get(group.id) : member.has(group.id);
    box.disabled = state.busy || trashed;
    box.addEventListener('change', () => setMembership(work.id, group.id, box.checked));
    label.append(box, node('span', null, text(group.name) || '(unnamed)'));
    item.appendChild(label);
    return item;
  });
  list.replaceChildren(...items);
  part.querySelector('.filing-none').hidden = items.length > 0;
}

function setMembership(work, collection, on) {
  return write(() =>
    invoke(on ? 'add_to_collection' : 'remove_from_collection', { collection, work }),
  );
}

function filedWork() {
  return state.filing ? workById(state.filing) : null;
}

// ---- Selection actions ----

function openSelectionActions() {
  if (state.busy || chosenVisibleIds().length === 0) return;
  dialogStatus('bulk-dialog').textContent = '';
  openDialog('bulk-dialog');
  drawBulk();
}

// Drawn after each refresh and each change of busy: the group list keeps
// its choice while that group is still listed.
export function drawBulk() {
  if (!$('bulk-dialog').open) return;
  const ids = chosenVisibleIds();
  $('bulk-count').textContent = $('selection-count').textContent;
  const trashed = ids.filter((id) => isTrashed(workById(id))).length;
  const some = ids.length > 0 && !state.busy;
  const inTrash = some && trashed === ids.length;
  const outside = some && trashed === 0;
  const groups = $('bulk-groups');
  const chosen = groups.value;
  groups.replaceChildren(
    ...state.collections.map((group) => {
      const option = node(
        'option',
        null,
        (group.kind === 'tag' ? 'Tag: ' : 'Collection: ') + (text(group.name) || '(unnamed)'),
      );
      option.value = group.id;
      return option;
    }),
  );
  groups.value = state.collections.some((group) => group.id === chosen) ? chosen : '';
  groups.disabled = state.busy || trashed > 0 || state.collections.length === 0;
  for (const id of [
    'bulk-read',
    'bulk-unread',
    'bulk-favourite',
    'bulk-unfavourite',
    'bulk-move-trash',
  ])
    $(id).disabled = !outside;
  $('bulk-restore-trash').disabled = !inTrash;
  $('bulk-export').disabled = !some;
  const group = outside && groups.value !== '';
  $('bulk-add-group').disabled = !group;
  $('bulk-remove-group').disabled = !group;
}

// One command per chosen reference, each on its own: those that fail stay
// chosen for another try, and the others stay saved.
async function runForEach(command, argsFor) {
  if (state.busy) return;
  const ids = chosenVisibleIds();
  if (ids.length === 0) return;
  const status = dialogStatus('bulk-dialog');
  const names = new Map(ids.map((id) => [id, text((workById(id) || {}).title) || 'Untitled']));
  const calls = ids.map((id) => [id, argsFor(id)]);
  const pressed = document.activeElement;
  setBusy(true);
  status.textContent = 'Saving…';
  const failed = [];
  const failures = [];
  for (const [id, args] of calls) {
    try {
      await invoke(command, args);
    } catch (error) {
      failed.push(id);
      failures.push(names.get(id) + ': ' + errorText(error));
    }
  }
  if (failed.length > 0) state.selection = new Set(failed);
  const refreshed = await refresh();
  let sentence = ids.length - failures.length + ' of ' + ids.length + ' references updated.';
  if (failures.length > 0) sentence += ' Failed items remain selected: ' + failures.join('; ');
  if (!refreshed)
    sentence += ' The library could not be refreshed. Select the current view to try again.';
  status.textContent = sentence;
  say(sentence);
  setBusy(false);
  // The dialog's buttons stay in place; the one pressed gets its focus back.
  if (pressed && pressed.isConnected && !pressed.disabled) pressed.focus();
}

// Trash moves go through the write protocol; the dialog repeats what the
// status line said, done or failed.
async function trashFromDialog(move) {
  const ids = chosenVisibleIds();
  if (state.busy || ids.length === 0) return;
  await move(ids);
  dialogStatus('bulk-dialog').textContent = $('status').textContent;
}

// ---- Trash ---------------------------------------------------------------

export function moveToTrash(ids) {
  if (ids.length === 0 || state.busy) return Promise.resolve(false);
  const n = ids.length;
  return write(
    () => invoke('set_trashed_many', { ids, trashed: true }),
    () => {
      const message = count(n, 'Moved to Trash', 'Moved {n} to Trash');
      say(message);
      toast(message, 'Undo', () => restoreWorks(ids, true));
    },
  );
}

export function restoreWorks(ids, undo) {
  if (ids.length === 0 || state.busy) return Promise.resolve(false);
  const n = ids.length;
  return write(
    () => invoke('set_trashed_many', { ids, trashed: false }),
    () => {
      say(
        undo
          ? count(n, 'Put back from the Trash.', 'Put {n} back from the Trash.')
          : count(n, 'Restored.', 'Restored {n} references.'),
      );
    },
  );
}

export async function deletePermanently(ids) {
  if (ids.length === 0 || state.busy) return false;
  const n = ids.length;
  const yes = await confirmDanger(
    count(n, 'Delete this reference permanently?', 'Delete {n} references permanently?'),
    count(
      n,
      'It is removed from the library. This cannot be undone.',
      'They are removed from the library. This cannot be undone.',
    ),
    count(n, 'Delete permanently', 'Delete {n} permanently'),
  );
  if (!yes) return false;
  return write(
    () => invoke('purge_works', { ids }),
    () => {
      say(count(n, 'Deleted permanently.', 'Deleted {n} references permanently.'));
    },
  );
}

export async function emptyTrash() {
  if (state.trash.length === 0 || state.busy) return false;
  const yes = await confirmDanger(
    'Empty the Trash?',
    count(
      state.trash.length,
      'The reference in the Trash is deleted permanently. This cannot be undone.',
      'The {n} references in the Trash are deleted permanently. This cannot be undone.',
    ),
    'Empty Trash',
  );
  if (!yes) return false;
  return write(
    () => invoke('empty_trash'),
    (removed) => {
      say(
        count(
          Number(removed),
          'Deleted 1 reference permanently.',
          'Deleted {n} references permanently.',
        ),
      );
    },
  );
}

function onDeleteKey(event) {
  if (event.key !== 'Delete' || event.defaultPrevented) return;
  if (document.querySelector('dialog[open], [role="menu"]:not([hidden])')) return;
  const focused = document.activeElement;
  if (focused && focused !== document.body && focused !== document.documentElement) {
    if (isTextEntry(focused) || focused.getAttribute('role') === 'listbox') return;
    if (!focused.closest('.records, #reference-detail')) return;
  }
  const ids = chosenVisibleIds();
  if (ids.length === 0) return;
  event.preventDefault();
  if (state.view === 'trash') {
    if (event.shiftKey) deletePermanently(ids);
    else say('In the Trash, Shift+Delete deletes permanently.');
  } else if (event.shiftKey) {
    say('Shift+Delete deletes permanently from the Trash. Delete moves these to the Trash first.');
  } else {
    moveToTrash(ids);
  }
}

export function wireFiling() {
  $('filing-read').addEventListener('click', () => {
    const work = filedWork();
    if (work) toggleRead(work);
  });
  $('filing-favourite').addEventListener('click', () => {
    const work = filedWork();
    if (work) toggleFavourite(work);
  });
  $('filing-trash').addEventListener('click', async () => {
    const work = filedWork();
    if (!work) return;
    const saved = isTrashed(work)
      ? await restoreWorks([work.id], false)
      : await moveToTrash([work.id]);
    if (saved) closeDialog('filing-dialog');
  });
  onClosed($('filing-dialog'), () => {
    state.filing = null;
  });
  $('detail-actions').addEventListener('click', () => openFiling(state.detail && state.detail.id));
  for (const id of ['manage-tags', 'manage-tags-panel', 'add-tag']) {
    $(id).addEventListener('click', () => openFiling(state.detail && state.detail.id, 'tags'));
  }

  $('bulk-open').addEventListener('click', openSelectionActions);
  const each = [
    ['bulk-read', 'set_read', (id) => ({ id, read: true })],
    ['bulk-unread', 'set_read', (id) => ({ id, read: false })],
    ['bulk-favourite', 'set_favourite', (id) => ({ id, favourite: true })],
    ['bulk-unfavourite', 'set_favourite', (id) => ({ id, favourite: false })],
    [
      'bulk-add-group',
      'add_to_collection',
      (id) => ({ collection: $('bulk-groups').value, work: id }),
    ],
    [
      'bulk-remove-group',
      'remove_from_collection',
      (id) => ({ collection: $('bulk-groups').value, work: id }),
    ],
  ];
  for (const [id, command, argsFor] of each)
    $(id).addEventListener('click', () => runForEach(command, argsFor));
  $('bulk-move-trash').addEventListener('click', () => trashFromDialog(moveToTrash));
  $('bulk-restore-trash').addEventListener('click', () =>
    trashFromDialog((ids) => restoreWorks(ids, false)),
  );
  $('bulk-export').addEventListener('click', () => exportBibtex());
  $('bulk-groups').addEventListener('change', drawBulk);

  document.addEventListener('keydown', onDeleteKey);
  $('detail-favourite').addEventListener('click', () => {
    const work = state.detail ? workById(state.detail.id) : null;
    if (work) toggleFavourite(work);
  });
  const shown = () => (state.detail ? [state.detail.id] : []);
  $('detail-trash').addEventListener('click', () => moveToTrash(shown()));
  $('detail-restore').addEventListener('click', () => restoreWorks(shown(), false));
  $('detail-purge').addEventListener('click', () => deletePermanently(shown()));
  $('bulk-trash').addEventListener('click', () => moveToTrash(chosenVisibleIds()));
  $('bulk-restore').addEventListener('click', () => restoreWorks(chosenVisibleIds(), false));
  $('bulk-purge').addEventListener('click', () => deletePermanently(chosenVisibleIds()));
  $('empty-trash').addEventListener('click', emptyTrash);
}
