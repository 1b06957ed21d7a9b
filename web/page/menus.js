// Context menus of the rows, the sidebar's collections and the Trash.
import { $, isTextEntry, confirmDanger } from './elements.js';
import { state, invoke, workById, isTrashed, chosenVisibleIds } from './store.js';
import { text, count } from './words.js';
import { write, setEach } from './changes.js';
import { selectWork, selectView } from './list.js';
import { switchPanel } from './detail.js';
import { copyCitation } from './citations.js';
import { attachFile, openAttachmentOf } from './files.js';
import { moveToTrash, restoreWorks, deletePermanently, emptyTrash } from './filing.js';
import { openCollectionEditor } from './editing.js';

const WAIT = 'Wait for the change in progress to finish.';

const COLLECTION_COLOURS = [
  ['', 'Neutral'],
  ['blue', 'Blue'],
  ['pink', 'Pink'],
  ['green', 'Green'],
  ['purple', 'Purple'],
  ['orange', 'Orange'],
];

const SEPARATOR = { separator: true };

// The sentence of an item that needs a free window, unless it has a reason of its own.
function whyNot(reason) {
  return reason || (state.busy ? WAIT : false);
}

function menuFor(event, target) {
  const element = target instanceof Element ? target : target && target.parentElement;
  if (!element) return [];
  if (isTextEntry(element) || element.closest('[role="listbox"]')) return null;
  if (element.closest('dialog, [role="dialog"], [role="menu"]')) return [];
  const row = element.closest('#works tr.work');
  if (row) return referenceMenu(row.dataset.id);
  const entry = element.closest('#library-sidebar .collection-entry');
  if (entry) {
    const button = entry.querySelector('button.collection');
    const collection = button ? state.collections.find((c) => c.id === button.dataset.id) : null;
    return collection ? collectionMenu(collection) : [];
  }
  if (element.closest('#nav-trash') || (state.view === 'trash' && element.closest('.records')))
    return trashMenu();
  return [];
}

function referenceMenu(id) {
  let ids = chosenVisibleIds();
  if (!ids.includes(id)) {
    ids = [id];
    selectWork(id, false);
  }
  const works = ids.map(workById).filter(Boolean);
  const n = works.length;
  const one = n === 1 ? works[0] : null;
  const inTrash = works.every(isTrashed);
  const open = {
    label: 'Open',
    icon: 'external',
    disabled: one ? false : 'Choose one reference to open it.',
    action: () => openFromMenu(one.id),
  };
  const entries = {
    label: count(n, 'Copy reference list entry', 'Copy {n} reference list entries'),
    icon: 'copy',
    disabled: false,
    action: () => copyCitation(false),
  };
  const emptyItem = trashMenu()[0];
  if (inTrash) {
    return [
      open,
      entries,
      SEPARATOR,
      {
        label: count(n, 'Restore', 'Restore {n}'),
        icon: 'restore',
        disabled: whyNot(),
        action: () => restoreWorks(ids, false),
      },
      {
        label: count(n, 'Delete permanently…', 'Delete {n} permanently…'),
        icon: 'deleteForever',
        danger: true,
        shortcut: 'Shift+Delete',
        disabled: whyNot(),
        action: () => deletePermanently(ids),
      },
      SEPARATOR,
      emptyItem,
    ];
  }
  const allRead = works.every((w) => w.read === true);
  const allFavourite = works.every((w) => w.favourite === true);
  return [
    open,
    SEPARATOR,
    {
      label: 'Copy citation',
      icon: 'quote',
      disabled: one ? false : 'Choose one reference to copy its in-text citation.',
      action: () => copyCitation(true),
    },
    entries,
    SEPARATOR,
    {
      label: allRead
        ? count(n, 'Mark unread', 'Mark {n} unread')
        : count(n, 'Mark read', 'Mark {n} read'),
      icon: allRead ? 'markUnread' : 'markRead',
      disabled: whyNot(),
      action: () => setEach(works, 'read', 'set_read', !allRead),
    },
    {
      label: allFavourite
        ? count(n, 'Remove from Favourites', 'Remove {n} from Favourites')
        : count(n, 'Add to Favourites', 'Add {n} to Favourites'),
      icon: 'star',
      disabled: whyNot(),
      action: () => setEach(works, 'favourite', 'set_favourite', !allFavourite),
    },
    groupsItem(works),
    SEPARATOR,
    {
      label: 'Attach file…',
      icon: 'attach',
      disabled: whyNot(one ? false : 'Choose one reference to attach a file.'),
      action: () => attachFile(one.id),
    },
    {
      label: 'Open attachment',
      icon: 'fileOpen',
      disabled: !one
        ? 'Choose one reference to open its attachment.'
        : Number(one.attachments) > 0
          ? false
          : 'No files are attached to this reference.',
      action: () => openAttachmentOf(one.id),
    },
    SEPARATOR,
    {
      label: count(n, 'Move to Trash', 'Move {n} to Trash'),
      icon: 'trash',
      danger: true,
      shortcut: 'Delete',
      disabled: whyNot(),
      action: () => moveToTrash(ids),
    },
  ];
}

function openFromMenu(id) {
  if (state.selected !== id || !state.detail) selectWork(id, false);
  switchPanel('abstract');
  $('reference-detail').scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function groupsItem(works) {
  const isIn = (collection) =>
    works.every((w) => Array.isArray(w.collections) && w.collections.includes(collection.id));
  const item = (collection) => ({
    label: text(collection.name) || '(unnamed)',
    icon: collection.kind === 'tag' ? 'tag' : 'folder',
    checked: isIn(collection),
    action: () => fileInGroup(works, collection, isIn(collection)),
  });
  const collections = state.collections.filter((c) => c.kind !== 'tag').map(item);
  const tags = state.collections.filter((c) => c.kind === 'tag').map(item);
  const submenu =
    collections.length && tags.length
      ? [...collections, SEPARATOR, ...tags]
      : [...collections, ...tags];
  return {
    label: 'Add to collection or tag',
    icon: 'folder',
    submenu,
    disabled: whyNot(submenu.length ? false : 'Create a collection or tag in the sidebar first.'),
  };
}

// All in it: all leave it; otherwise those not in it join it.
function fileInGroup(works, collection, allIn) {
  const inIt = (w) => Array.isArray(w.collections) && w.collections.includes(collection.id);
  const moving = allIn ? works : works.filter((w) => !inIt(w));
  const command = allIn ? 'remove_from_collection' : 'add_to_collection';
  return write(async () => {
    for (const work of moving) await invoke(command, { collection: collection.id, work: work.id });
  });
}

function collectionMenu(collection) {
  const kind = collection.kind === 'tag' ? 'tag' : 'collection';
  const current = text(collection.color);
  const why = whyNot();
  return [
    {
      label: 'Rename…',
      icon: 'rename',
      disabled: why,
      action: () => openCollectionEditor(collection, true),
    },
    {
      label: 'Colour',
      icon: 'colour',
      disabled: why,
      submenu: COLLECTION_COLOURS.map(([value, label]) => ({
        label,
        swatch: value ? 'var(--vo-collection-' + value + ')' : 'var(--vo-cite-neutral)',
        checked: current === value,
        action: () =>
          write(() =>
            invoke('set_collection_color', { collection: collection.id, color: value || null }),
          ),
      })),
    },
    SEPARATOR,
    {
      label: 'Delete ' + kind + '…',
      icon: 'trash',
      danger: true,
      disabled: why,
      action: () => deleteCollectionFromMenu(collection, kind),
    },
  ];
}

async function deleteCollectionFromMenu(collection, kind) {
  const yes = await confirmDanger(
    'Delete “' + (text(collection.name) || '(unnamed)') + '”?',
    'The references in it stay in the library. Only the ' + kind + ' is deleted.',
    'Delete ' + kind,
  );
  if (!yes) return false;
  const saved = await write(() => invoke('delete_collection', { collection: collection.id }));
  if (saved && state.view === 'collection:' + collection.id) selectView('all');
  return saved;
}

function trashMenu() {
  return [
    {
      label: 'Empty Trash…',
      icon: 'emptyTrash',
      danger: true,
      disabled: whyNot(state.trash.length === 0 ? 'The Trash is empty.' : false),
      action: emptyTrash,
    },
  ];
}

export function wireMenus() {
  const menus = window.ContextMenu;
  if (!menus || typeof menus.install !== 'function') return;
  menus.install({ label: 'Zavo', provide: menuFor });
}
