// Editing dialogs: adding a reference, and making or editing a collection or tag.
import { $, node, say, openDialog, closeDialog, onClosed, dialogStatus } from './elements.js';
import { state, notify, invoke, errorText } from './store.js';
import { text } from './words.js';
import { write, setBusy } from './changes.js';
import { selectWork, focusRow, showView } from './list.js';

// ---- Add reference ----

function authorRow() {
  const row = node('li', 'author-row');
  const kind = node('select', 'author-kind');
  kind.setAttribute('aria-label', 'Author kind');
  for (const [value, label] of [
    ['person', 'Person'],
    ['organisation', 'Organisation'],
  ]) {
    const option = node('option', null, label);
    option.value = value;
    kind.appendChild(option);
  }
  const box = (name, label) => {
    const input = node('input', 'author-' + name);
    input.type = 'text';
    input.autocomplete = 'off';
    input.placeholder = label;
    input.setAttribute('aria-label', label);
    return input;
  };
  const given = box('given', 'Given names');
  const family = box('family', 'Family name');
  const literal = box('literal', 'Organisation name');
  literal.hidden = true;
  kind.addEventListener('change', () => {
    const organisation = kind.value === 'organisation';
    given.hidden = organisation;
    family.hidden = organisation;
    literal.hidden = !organisation;
  });
  const remove = node('button', 'author-remove', 'Remove author');
  remove.type = 'button';
  remove.addEventListener('click', () => row.remove());
  row.append(kind, given, family, literal, remove);
  return row;
}

function addAuthor() {
  const row = authorRow();
  $('new-authors').appendChild(row);
  return row;
}

function openAddReference() {
  if (state.busy) return;
  const dialog = $('create-dialog');
  for (const input of dialog.querySelectorAll('input, textarea')) input.value = '';
  $('new-type').selectedIndex = 0;
  $('new-type-other-field').hidden = true;
  $('new-authors').replaceChildren();
  addAuthor();
  dialog.querySelector('details.publication').open = false;
  dialogStatus('create-dialog').textContent = '';
  openDialog('create-dialog');
  $('new-title').focus();
}

// A whole number, optionally negative, that a double holds exactly.
function wholeYear(typed) {
  if (!/^-?[0-9]+$/.test(typed)) return null;
  const year = Number(typed);
  return Number.isSafeInteger(year) ? year : null;
}

// The fields of the form as create_work takes them, or the first mistake
// with the box to correct.
function referenceFields() {
  const fields = {};
  const title = $('new-title').value.trim();
  if (!title) return { error: 'Enter a title.', box: $('new-title') };
  fields.title = title;
  const other = $('new-type').value === 'other';
  const type = other ? $('new-type-other').value.trim() : $('new-type').value;
  if (!type)
    return { error: 'Enter a reference type.', box: other ? $('new-type-other') : $('new-type') };
  fields.type = type;
  const typedYear = $('new-year').value.trim();
  if (typedYear) {
    const year = wholeYear(typedYear);
    if (year === null) return { error: 'Enter a whole-number year.', box: $('new-year') };
    fields.issued = { 'date-parts': [[year]] };
  }
  const authors = [];
  for (const row of $('new-authors').children) {
    if (row.querySelector('.author-kind').value === 'organisation') {
      const literal = row.querySelector('.author-literal').value.trim();
      if (literal) authors.push({ literal });
    } else {
      const given = row.querySelector('.author-given').value.trim();
      const family = row.querySelector('.author-family').value.trim();
      if (given || family) authors.push({ family, given });
    }
  }
  if (authors.length > 0) fields.author = authors;
  for (const input of $('create-dialog').querySelectorAll('[data-field]')) {
    const value = input.value.trim();
    if (value) fields[input.dataset.field] = value;
  }
  return { fields };
}

async function saveReference() {
  if (state.busy) return;
  const status = dialogStatus('create-dialog');
  const built = referenceFields();
  if (built.error) {
    status.textContent = built.error;
    built.box.focus();
    return;
  }
  status.textContent = '';
  setBusy(true);
  let added = null;
  try {
    const row = await invoke('create_work', { fields: built.fields });
    added = row && typeof row === 'object' ? row : null;
    if (!added || !added.id) throw 'The new reference was not given back.';
  } catch (error) {
    const message = 'Could not add the reference: ' + errorText(error);
    status.textContent = message;
    say(message);
    setBusy(false);
    return;
  }
  // Shown first, without reading the lists again; the next refresh puts it
  // in library order.
  state.works = [added, ...state.works.filter((work) => work.id !== added.id)];
  state.view = 'all';
  state.type = 'all';
  state.query = '';
  $('filter').value = '';
  closeDialog('create-dialog');
  notify('collections');
  await selectWork(added.id, true);
  const shown = state.detail && state.detail.id === added.id;
  setBusy(false);
  focusRow(added.id);
  say(shown ? 'Reference added.' : 'Reference added. Its details could not be read.');
}

// ---- Collection editor ----

// `collection` is a row of the lists to edit, or {kind} for a new one.
export function openCollectionEditor(collection, selectName) {
  if (state.busy || !collection) return;
  const editing = typeof collection.id === 'string' && collection.id !== '';
  const kind = collection.kind === 'tag' ? 'tag' : 'collection';
  state.editCollection = editing ? collection : null;
  state.createKind = kind;
  const colour = $('collection-colour');
  for (const extra of colour.querySelectorAll('option[data-extra]')) extra.remove();
  const current = editing ? text(collection.color) : '';
  if (current && ![...colour.options].some((option) => option.value === current)) {
    const extra = node('option', null, current);
    extra.value = current;
    extra.dataset.extra = '';
    colour.appendChild(extra);
  }
  colour.value = current;
  $('collection-title').textContent = editing
    ? 'Edit ' + kind
    : kind === 'tag'
      ? 'New tag'
      : 'New collection';
  $('collection-save').textContent = editing ? 'Save name' : 'Create';
  $('collection-colour-row').hidden = !editing;
  $('collection-delete-row').hidden = !editing;
  $('collection-delete').textContent = 'Delete ' + kind;
  $('collection-confirm').hidden = true;
  $('collection-confirm-text').textContent = editing
    ? 'Delete “' +
      (text(collection.name) || '(unnamed)') +
      '”? References will stay in the library.'
    : '';
  const name = $('collection-name');
  name.value = editing ? text(collection.name) : '';
  dialogStatus('collection-dialog').textContent = '';
  openDialog('collection-dialog');
  name.focus();
  if (selectName) name.select();
}

function chosenColour() {
  const value = $('collection-colour').value;
  return value === '' ? null : value;
}

async function saveCollection() {
  const box = $('collection-name');
  const name = box.value.trim();
  if (!name) {
    dialogStatus('collection-dialog').textContent = 'Enter a name.';
    box.focus();
    return;
  }
  const editing = state.editCollection;
  const saved = await write(() =>
    editing
      ? invoke('rename_collection', { collection: editing.id, name })
      : invoke('create_collection', { name, kind: state.createKind, color: chosenColour() }),
  );
  if (saved) closeDialog('collection-dialog');
}

function deleteCollection() {
  const editing = state.editCollection;
  if (!editing) return Promise.resolve(false);
  return write(
    () => invoke('delete_collection', { collection: editing.id }),
    () => {
      closeDialog('collection-dialog');
      if (state.view === 'collection:' + editing.id) showView('all');
    },
  );
}

export function wireEditing() {
  $('add-items').addEventListener('click', openAddReference);
  $('add-author').addEventListener('click', () =>
    addAuthor().querySelector('.author-given').focus(),
  );
  $('new-type').addEventListener('change', () => {
    const other = $('new-type').value === 'other';
    $('new-type-other-field').hidden = !other;
    if (other) $('new-type-other').focus();
  });
  $('create-save').addEventListener('click', saveReference);
  // Escape would leave a reference half saved behind a closed dialog.
  $('create-dialog').addEventListener('cancel', (event) => {
    if (state.busy) event.preventDefault();
  });

  $('create-collection').addEventListener('click', () =>
    openCollectionEditor({ kind: 'collection' }, false),
  );
  $('create-tag').addEventListener('click', () => openCollectionEditor({ kind: 'tag' }, false));
  $('collection-form').addEventListener('submit', (event) => {
    event.preventDefault();
    saveCollection();
  });
  $('collection-apply-colour').addEventListener('click', () => {
    const editing = state.editCollection;
    if (editing)
      write(() =>
        invoke('set_collection_color', { collection: editing.id, color: chosenColour() }),
      );
  });
  $('collection-delete').addEventListener('click', () => {
    $('collection-confirm').hidden = false;
    $('collection-confirm-delete').focus();
  });
  $('collection-confirm-delete').addEventListener('click', deleteCollection);
  onClosed($('collection-dialog'), () => {
    state.editCollection = null;
  });
}
