// The records pane: the rows of the view shown, its tabs, sort and counts,
// the chosen references and the keyboard over them, and the two layouts.
import { $, node, icon, liveButton, openDialog, closeDialog } from './elements.js';
import {
  state, answers, notify, invoke, errorText, remember, visibleWorks, visibleIndex, isTrashed, showDetail,
} from './store.js';
import {
  text, count, kindLabel, workLabel, rowName, viewName, sortLabel, emptyText, validSort, GROUPED_KINDS,
} from './words.js';
import { collator } from './rows.js';
import { say } from './elements.js';
import { toggleRead, toggleFavourite } from './changes.js';
import { openFiling } from './filing.js';
import { loadAttachments } from './detail.js';
import { refresh } from './library.js';
import { loadDuplicates } from './duplicates.js';

// ---- Drawing the rows ----------------------------------------------------

function typeCell(work) {
  const cell = node('td', 'col-type');
  const label = kindLabel(work.kind);
  if (work.has_pdf === true) {
    const badge = node('span', 'pdf-badge', 'PDF');
    badge.title = label;
    cell.appendChild(badge);
  } else {
    const holder = node('span', 'kind-icon');
    holder.title = label;
    holder.appendChild(icon(work.kind === 'webpage' ? 'link' : work.kind === 'book' ? 'book' : 'file'));
    cell.appendChild(holder);
  }
  return cell;
}

function workRow(work, trashed) {
  const chosen = state.selection.has(work.id);
  const title = workLabel(work);
  const row = node('tr', chosen ? 'work is-active' : 'work');
  row.dataset.id = work.id;
  row.tabIndex = -1;
  row.setAttribute('aria-selected', chosen ? 'true' : 'false');
  row.setAttribute('aria-label', rowName(work));

  const checkCell = node('td', 'col-check');
  const check = node('input', 'row-check');
  check.type = 'checkbox';
  check.checked = chosen;
  check.setAttribute('aria-label', 'Select ' + title);
  check.setAttribute('data-focus', work.id + ':select');
  checkCell.appendChild(check);

  const pill = liveButton(null, 'Mark ' + title + (work.read === true ? ' unread' : ' read'),
    () => toggleRead(work), work.read === true ? 'status-pill is-read' : 'status-pill', true);
  pill.textContent = work.read === true ? 'Read' : 'Unread';
  pill.setAttribute('aria-pressed', work.read === true ? 'true' : 'false');
  pill.setAttribute('data-focus', work.id + ':read');
  const star = liveButton('star', (work.favourite === true ? 'Remove favourite: ' : 'Favourite: ') + title,
    () => toggleFavourite(work), work.favourite === true ? 'star-button is-on' : 'star-button', true);
  star.setAttribute('aria-pressed', work.favourite === true ? 'true' : 'false');
  star.setAttribute('data-focus', work.id + ':favourite');
  if (trashed) {
    pill.disabled = true;
    pill.title = 'Restore this reference before changing its reading status.';
    star.disabled = true;
    star.title = 'Restore this reference before changing its favourite status.';
  }
  const more = liveButton('more', 'Actions for ' + title, () => openFiling(work.id), 'row-more', false);

  const cells = [
    checkCell,
    typeCell(work),
    node('td', 'col-title', text(work.title) || '(untitled)'),
    node('td', 'col-author', text(work.author) || 'No author'),
    node('td', 'col-year', text(work.year) || 'No date'),
    node('td', 'col-status'),
    node('td', 'col-star'),
    node('td', 'col-more'),
  ];
  cells[5].appendChild(pill);
  cells[6].appendChild(star);
  cells[7].appendChild(more);
  row.append(...cells);
  if (state.layout === 'grid') gridRoles(row, 'gridcell');
  return row;
}

function gridRoles(row, cellRole) {
  row.setAttribute('role', 'row');
  for (const cell of row.children) cell.setAttribute('role', cellRole);
}

// A long list is drawn in parts: the rows up to the chosen one (at least
// FIRST_ROWS) at once, the rest in later tasks, so that a keystroke in the
// search box never waits for ten thousand rows. A new drawing drops the rest
// of the old one.
const FIRST_ROWS = 150;
const MORE_ROWS = 300;
let rowsLeft = null;
const rowsChannel = new MessageChannel();
rowsChannel.port1.onmessage = drawMoreRows;

function rowsFragment(rows, from, to) {
  const fragment = document.createDocumentFragment();
  const trashedView = state.view === 'trash';
  for (let i = from; i < to; i += 1) fragment.appendChild(workRow(rows[i], trashedView || isTrashed(rows[i])));
  return fragment;
}

function appendRows(body, rows, from, to) {
  body.appendChild(rowsFragment(rows, from, to));
}

// How many of the drawn rows reach into the visible part of the list: rows
// lie top to bottom, so the first one below the visible part is searched.
function rowsReachingScreen(body, scroller) {
  const drawn = body.children;
  if (drawn.length === 0) return 0;
  const bottom = scroller.getBoundingClientRect().bottom;
  let low = 0;
  let high = drawn.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (drawn[middle].getBoundingClientRect().top >= bottom) high = middle;
    else low = middle + 1;
  }
  return low + 1;
}

function drawMoreRows() {
  if (!rowsLeft) return;
  const { rows, next } = rowsLeft;
  const to = Math.min(rows.length, next + MORE_ROWS);
  appendRows($('works'), rows, next, to);
  rowsLeft = to < rows.length ? { rows, next: to } : null;
  if (rowsLeft) rowsChannel.port2.postMessage(null);
}

// Draws at once every row up to `index`, for a move to a row not drawn yet.
function drawRowsThrough(index) {
  if (!rowsLeft || index < rowsLeft.next) return;
  const { rows, next } = rowsLeft;
  const to = Math.min(rows.length, index + 1);
  appendRows($('works'), rows, next, to);
  rowsLeft = to < rows.length ? { rows, next: to } : null;
}

export function drawWorks() {
  const rows = visibleWorks();
  const body = $('works');
  // Drawn again, the list stays where it was scrolled to: everything up to
  // the bottom of the visible part is drawn at once, in one replacement.
  const scroller = document.querySelector('.table-scroll');
  const scrolled = scroller.scrollTop;
  const reach = rowsReachingScreen(body, scroller);
  const chosen = state.selected ? rows.findIndex((work) => work.id === state.selected) : -1;
  const first = Math.min(rows.length, Math.max(FIRST_ROWS, chosen + 1, reach + 1));
  body.replaceChildren(rowsFragment(rows, 0, first));
  scroller.scrollTop = scrolled;
  const waiting = rowsLeft;
  rowsLeft = first < rows.length ? { rows, next: first } : null;
  if (rowsLeft && !waiting) rowsChannel.port2.postMessage(null);
  // One row is reached by Tab: the chosen one, else the first.
  const reachable = body.querySelector('tr.work.is-active') || body.firstElementChild;
  if (reachable) reachable.tabIndex = 0;
  drawRecordsChrome(rows);
}

// Everything around the rows that the same drawing sets.
function drawRecordsChrome(rows) {
  const empty = $('empty');
  empty.textContent = rows.length > 0 ? '' : emptyText(state);
  empty.hidden = rows.length > 0 || state.view === 'duplicates';
  $('all-count').textContent = String(state.works.length);
  $('tab-count').textContent = String(rows.length);
  $('item-count').textContent = count(rows.length, '1 item', '{n} items');
  $('sort-label').textContent = sortLabel(state.sort, state.view);
  const name = viewName(state.view, state.collections);
  $('view-name').textContent = name;
  const firstTab = document.querySelector('.type-tab[data-type="all"]');
  firstTab.title = name;
  drawSortHeaders();
  drawTypeTabs();
  drawFixedViews();
  drawSelectionControls(rows);
  $('duplicates-view').hidden = state.view !== 'duplicates';
  document.querySelector('.table-scroll').hidden = state.view === 'duplicates';
}

function drawSortHeaders() {
  for (const button of document.querySelectorAll('[data-sort]')) {
    const cell = button.closest('th');
    const current = state.sort.field === button.dataset.sort;
    cell.setAttribute('aria-sort', current ? (state.sort.direction === 'desc' ? 'descending' : 'ascending') : 'none');
  }
}

function drawTypeTabs() {
  for (const tab of document.querySelectorAll('.type-tab[data-type]')) {
    const active = tab.dataset.type === state.type;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-pressed', active ? 'true' : 'false');
  }
  const more = $('type-more');
  const kind = state.type.startsWith('kind:') ? state.type.slice('kind:'.length) : null;
  more.classList.toggle('is-active', kind !== null);
  more.setAttribute('aria-pressed', kind !== null ? 'true' : 'false');
  more.setAttribute('aria-label', kind !== null ? 'Reference type: ' + (kind || 'Unspecified') : 'More reference types');
  more.title = kind !== null ? kind : 'More reference types';
}

function drawFixedViews() {
  for (const button of document.querySelectorAll('#library-sidebar .nav-row[data-view]')) {
    const active = button.dataset.view === state.view;
    button.classList.toggle('is-active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
}

function drawSelectionControls(rows) {
  let visible = 0;
  if (state.selection.size > 0) for (const work of rows) if (state.selection.has(work.id)) visible += 1;
  const all = $('select-all');
  all.checked = rows.length > 0 && visible === rows.length;
  all.indeterminate = visible > 0 && visible < rows.length;
  all.disabled = state.busy || rows.length === 0;
  $('selection-count').textContent = visible === 0 ? 'No item selected' : count(visible, '1 item selected', '{n} items selected');
  drawFooterButtons(visible);
}

function drawFooterButtons(chosen) {
  const inTrash = state.view === 'trash';
  $('bulk-open').disabled = state.busy || chosen === 0;
  const trash = $('bulk-trash');
  trash.hidden = inTrash || chosen === 0;
  trash.textContent = count(chosen, 'Move to Trash', 'Move {n} to Trash');
  const restore = $('bulk-restore');
  restore.hidden = !inTrash || chosen === 0;
  restore.textContent = count(chosen, 'Restore', 'Restore {n}');
  const purge = $('bulk-purge');
  purge.hidden = !inTrash || chosen === 0;
  purge.textContent = count(chosen, 'Delete permanently…', 'Delete {n} permanently…');
  const empty = $('empty-trash');
  empty.hidden = !inTrash;
  empty.disabled = state.busy || state.trash.length === 0;
  for (const button of [trash, restore, purge]) button.disabled = state.busy;
}

// ---- Selection -----------------------------------------------------------

function rowElement(id) {
  for (const row of $('works').children) if (row.dataset.id === id) return row;
  return null;
}

export function focusRow(id) {
  const row = rowElement(id);
  if (!row) return;
  for (const other of $('works').querySelectorAll('tr.work[tabindex="0"]')) other.tabIndex = -1;
  row.tabIndex = 0;
  row.focus();
}

// `keepStatus`: the detail is read again for a refresh, whose caller's
// sentence stays on the status line.
export function selectWork(id, focus, keepSet, keepStatus) {
  // Read again after a change, the shown reference keeps the change's report.
  const again = !!state.detail && state.detail.id === id;
  // A sentence said while the detail was read (a key pressed at once) stays.
  const status = $('status').textContent;
  if (!keepSet) state.selection = new Set([id]);
  state.selected = id;
  const request = answers.request.take();
  notify('rows');
  showDetail(null, 'Loading reference…');
  if (focus) focusRow(id);
  return invoke('work_detail', { id }).then((detail) => {
    if (!answers.request.holds(request)) return;
    showDetail(detail);
    if (!again && !keepStatus && $('status').textContent === status) say('');
    loadAttachments();
  }, (error) => {
    if (!answers.request.holds(request)) return;
    showDetail(null, 'Could not read this reference.');
    say('Could not read that reference: ' + errorText(error));
  });
}

export function chooseSelection(ids, focus, keepStatus) {
  state.selection = new Set(ids);
  if (state.selection.size === 1) return selectWork([...state.selection][0], focus, true, keepStatus);
  state.selected = null;
  answers.request.pass();
  notify('rows');
  const n = state.selection.size;
  showDetail(null, n >= 2 ? n + ' references selected. Use Selection actions to change them together.' : '');
  return Promise.resolve();
}

// After the rows shown changed: a chosen reference that left them is let go.
function keepVisibleSelection() {
  const kept = [...state.selection].filter((id) => visibleIndex(id) >= 0);
  if (kept.length === state.selection.size) {
    notify('rows');
  } else {
    chooseSelection(kept, false);
  }
}

export function selectView(view) {
  showView(view);
  if (view !== 'duplicates') return refresh();
  // Read at once: until then the view would offer decisions on pairs read
  // before, under a summary that does not say they are being read again.
  loadDuplicates();
  return refresh({ duplicates: 'skip' });
}

// The view drawn from the lists at hand; a refresh follows.
export function showView(view) {
  state.view = view;
  state.selected = null;
  state.selection = new Set();
  answers.request.pass();
  closeDialog('filing-dialog');
  showDetail(null);
  notify('rows', 'collections');
}

export function search(query) {
  state.query = query;
  keepVisibleSelection();
}

export function setType(type) {
  state.type = type;
  keepVisibleSelection();
}

export function setSort(sort) {
  if (!validSort(sort)) return;
  state.sort = { field: sort.field, direction: sort.direction };
  remember('cite.sort', JSON.stringify(state.sort));
  notify('rows');
}

// ---- Type and sort dialogs -------------------------------------------------

export function openTypeDialog() {
  const kinds = new Set();
  for (const work of state.works.concat(state.trash)) {
    const kind = text(work.kind);
    if (!GROUPED_KINDS.has(kind)) kinds.add(kind);
  }
  const sorted = [...kinds].sort((a, b) => collator.compare(a, b));
  const options = $('type-options');
  if (sorted.length === 0) {
    options.replaceChildren(node('p', 'dialog-note', 'There are no other reference types in this library.'));
  } else {
    options.replaceChildren(...sorted.map((kind) => {
      const button = node('button', 'option', kind || 'Unspecified');
      button.type = 'button';
      button.dataset.kind = kind;
      button.setAttribute('aria-pressed', state.type === 'kind:' + kind ? 'true' : 'false');
      button.addEventListener('click', () => {
        closeDialog('type-dialog');
        setType('kind:' + kind);
      });
      return button;
    }));
  }
  openDialog('type-dialog');
}

function drawSortDialogDirection() {
  const library = document.querySelector('input[name="sort-field"]:checked')?.value === 'library';
  $('sort-direction').disabled = library;
}

function openSortDialog() {
  for (const input of document.querySelectorAll('input[name="sort-field"]')) input.checked = input.value === state.sort.field;
  for (const input of document.querySelectorAll('input[name="sort-direction"]')) input.checked = input.value === state.sort.direction;
  drawSortDialogDirection();
  openDialog('sort-dialog');
}

// ---- Layout --------------------------------------------------------------

// The header's visible lower edge: its cells stay on top of a list, while
// the row of sort buttons over cards scrolls away with them.
function tableHeaderBottom() {
  const top = document.querySelector('.table-scroll').getBoundingClientRect().top;
  return Math.max(top, document.querySelector('.works-table thead th').getBoundingClientRect().bottom);
}

function anchorRow() {
  const scroller = document.querySelector('.table-scroll');
  const chosen = state.selected ? rowElement(state.selected) : null;
  const box = scroller.getBoundingClientRect();
  const onScreen = (row) => {
    const r = row.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  };
  if (chosen && onScreen(chosen)) return chosen;
  for (const row of $('works').children) {
    if (row.getBoundingClientRect().bottom > tableHeaderBottom()) return row;
  }
  return null;
}

export function applyLayout(layout) {
  state.layout = layout === 'grid' ? 'grid' : 'list';
  const grid = state.layout === 'grid';
  document.querySelector('.records').classList.toggle('is-grid', grid);
  const table = document.querySelector('.works-table');
  const head = table.tHead;
  const body = $('works');
  if (grid) {
    table.setAttribute('role', 'grid');
    table.setAttribute('aria-multiselectable', 'true');
    table.setAttribute('aria-label', 'References');
    head.setAttribute('role', 'rowgroup');
    body.setAttribute('role', 'rowgroup');
    for (const row of head.rows) gridRoles(row, 'columnheader');
    for (const row of body.rows) gridRoles(row, 'gridcell');
  } else {
    for (const element of [table, head, body, ...table.querySelectorAll('tr, th, td')]) element.removeAttribute('role');
    table.removeAttribute('aria-multiselectable');
    table.removeAttribute('aria-label');
  }
  $('layout-list').setAttribute('aria-pressed', grid ? 'false' : 'true');
  $('layout-grid').setAttribute('aria-pressed', grid ? 'true' : 'false');
  $('layout-list').classList.toggle('is-active', !grid);
  $('layout-grid').classList.toggle('is-active', grid);
}

function switchLayout(layout) {
  const scroller = document.querySelector('.table-scroll');
  const anchor = anchorRow();
  const before = anchor ? anchor.getBoundingClientRect().top - tableHeaderBottom() : 0;
  applyLayout(layout);
  remember('cite.view', state.layout);
  if (anchor) scroller.scrollTop += anchor.getBoundingClientRect().top - tableHeaderBottom() - before;
}

function cardsPerLine(rows) {
  if (rows.length === 0) return 1;
  const top = rows[0].getBoundingClientRect().top;
  let n = 0;
  for (const row of rows) {
    if (Math.abs(row.getBoundingClientRect().top - top) <= 1) n += 1;
    else break;
  }
  return Math.max(1, n);
}

// ---- Wiring --------------------------------------------------------------

function onRowKey(event) {
  const row = event.target;
  if (!(row instanceof HTMLTableRowElement) || !row.classList.contains('work')) return;
  const drawn = [...$('works').children];
  const index = drawn.indexOf(row);
  const total = rowsLeft ? rowsLeft.rows.length : drawn.length;
  const line = state.layout === 'grid' ? cardsPerLine(drawn) : 1;
  let next = null;
  switch (event.key) {
    case 'Enter':
    case ' ':
      event.preventDefault();
      selectWork(row.dataset.id, true);
      return;
    case 'ArrowDown': next = index + line; break;
    case 'ArrowUp': next = index - line; break;
    case 'ArrowRight': if (state.layout === 'grid') next = index + 1; break;
    case 'ArrowLeft': if (state.layout === 'grid') next = index - 1; break;
    case 'Home': next = 0; break;
    case 'End': next = total - 1; break;
    default: return;
  }
  if (next === null) return;
  event.preventDefault();
  next = Math.min(total - 1, Math.max(0, next));
  if (next === index) return;
  drawRowsThrough(next);
  selectWork($('works').children[next].dataset.id, true);
}

function onRowClick(event) {
  const row = event.target instanceof Element ? event.target.closest('tr.work') : null;
  if (!row) return;
  if (event.target.classList.contains('row-check')) {
    const ids = new Set(state.selection);
    if (event.target.checked) ids.add(row.dataset.id);
    else ids.delete(row.dataset.id);
    const id = row.dataset.id;
    const order = visibleWorks().map((work) => work.id).filter((w) => ids.has(w));
    chooseSelection(order, false);
    const again = rowElement(id);
    if (again) again.querySelector('.row-check').focus();
    return;
  }
  selectWork(row.dataset.id, true);
}

export function wireList() {
  for (const button of document.querySelectorAll('#library-sidebar .nav-row[data-view]')) {
    button.addEventListener('click', () => selectView(button.dataset.view));
  }
  $('filter').addEventListener('input', () => search($('filter').value));
  for (const tab of document.querySelectorAll('.type-tab[data-type]')) {
    tab.addEventListener('click', () => setType(tab.dataset.type));
  }
  $('type-more').addEventListener('click', openTypeDialog);

  for (const button of document.querySelectorAll('[data-sort]')) {
    button.addEventListener('click', () => {
      const field = button.dataset.sort;
      const descending = state.sort.field === field && state.sort.direction === 'asc';
      setSort({ field, direction: descending ? 'desc' : 'asc' });
    });
  }
  $('sort-button').addEventListener('click', openSortDialog);
  for (const input of document.querySelectorAll('input[name="sort-field"]')) input.addEventListener('change', drawSortDialogDirection);
  $('sort-apply').addEventListener('click', () => {
    const field = document.querySelector('input[name="sort-field"]:checked')?.value;
    const direction = document.querySelector('input[name="sort-direction"]:checked')?.value || state.sort.direction;
    closeDialog('sort-dialog');
    setSort({ field, direction });
  });

  $('layout-list').addEventListener('click', () => switchLayout('list'));
  $('layout-grid').addEventListener('click', () => switchLayout('grid'));

  const body = $('works');
  body.addEventListener('click', onRowClick);
  body.addEventListener('keydown', onRowKey);
  $('select-all').addEventListener('change', () => {
    chooseSelection($('select-all').checked ? visibleWorks().map((work) => work.id) : [], false);
  });
}
