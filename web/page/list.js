// The records pane: the rows of the view shown, its tabs, sort and counts,
// the chosen references and the keyboard over them, and the two layouts.
import { $, node, icon, setText, openDialog, closeDialog, afterNextFrame } from './elements.js';
import {
  state,
  answers,
  notify,
  invoke,
  errorText,
  remember,
  visibleWorks,
  visibleIndex,
  isTrashed,
  showDetail,
  workById,
} from './store.js';
import {
  text,
  count,
  kindLabel,
  workLabel,
  rowName,
  viewName,
  sortLabel,
  emptyText,
  validSort,
  GROUPED_KINDS,
} from './words.js';
import { collator } from './rows.js';
import { say } from './elements.js';
import { toggleRead, toggleFavourite } from './changes.js';
import { openFiling } from './filing.js';
import { loadAttachments } from './detail.js';
import { refresh } from './library.js';
import { loadDuplicates } from './duplicates.js';

// ---- Drawing the rows ----------------------------------------------------

// A long list makes many rows while it scrolls: each is a copy of one row
// made once, and a row scrolled away is filled again for the next one. The
// buttons' clicks are heard once, on the list (`onRowClick`).
let template = null;
const typeMarks = {};

function rowTemplate() {
  if (template) return template;
  const row = node('tr', 'work');
  row.tabIndex = -1;
  const check = node('input', 'row-check');
  check.type = 'checkbox';
  const button = (className, iconName, writes) => {
    const made = node('button', className);
    made.type = 'button';
    if (iconName) made.appendChild(icon(iconName));
    if (writes) made.setAttribute('data-write', '');
    return made;
  };
  const cells = [
    'col-check',
    'col-type',
    'col-title',
    'col-author',
    'col-year',
    'col-status',
    'col-star',
    'col-more',
  ].map((className) => node('td', className));
  cells[0].appendChild(check);
  cells[5].appendChild(button('status-pill', null, true));
  cells[6].appendChild(button('star-button', 'star', true));
  cells[7].appendChild(button('row-more', 'more', false));
  row.append(...cells);
  typeMarks.pdf = node('span', 'pdf-badge', 'PDF');
  for (const name of ['link', 'book', 'file']) {
    typeMarks[name] = node('span', 'kind-icon');
    typeMarks[name].appendChild(icon(name));
  }
  template = row;
  return row;
}

function typeMark(work) {
  return work.has_pdf === true
    ? 'pdf'
    : work.kind === 'webpage'
      ? 'link'
      : work.kind === 'book'
        ? 'book'
        : 'file';
}

function labelButton(button, label) {
  button.setAttribute('aria-label', label);
  button.title = label;
}

// Fills a new or reused row with `work`; what depends on the chosen set and
// on busy is `updateRow`'s.
function fillRow(row, work, trashed) {
  const title = workLabel(work);
  row.dataset.id = work.id;
  row.setAttribute('aria-label', rowName(work));
  const [checkCell, typeCell, titleCell, authorCell, yearCell, statusCell, starCell, moreCell] =
    row.children;

  const check = checkCell.firstChild;
  check.setAttribute('aria-label', 'Select ' + title);
  check.setAttribute('data-focus', work.id + ':select');
  const mark = typeMark(work);
  if (typeCell.dataset.mark !== mark) {
    typeCell.replaceChildren(typeMarks[mark].cloneNode(true));
    typeCell.dataset.mark = mark;
  }
  typeCell.firstChild.title = kindLabel(work.kind);
  titleCell.textContent = text(work.title) || '(untitled)';
  authorCell.textContent = text(work.author) || 'No author';
  yearCell.textContent = text(work.year) || 'No date';

  const read = work.read === true;
  const pill = statusCell.firstChild;
  labelButton(pill, 'Mark ' + title + (read ? ' unread' : ' read'));
  pill.classList.toggle('is-read', read);
  pill.textContent = read ? 'Read' : 'Unread';
  pill.setAttribute('aria-pressed', read ? 'true' : 'false');
  pill.setAttribute('data-focus', work.id + ':read');
  const favourite = work.favourite === true;
  const star = starCell.firstChild;
  labelButton(star, (favourite ? 'Remove favourite: ' : 'Favourite: ') + title);
  star.classList.toggle('is-on', favourite);
  star.setAttribute('aria-pressed', favourite ? 'true' : 'false');
  star.setAttribute('data-focus', work.id + ':favourite');
  if (trashed) {
    pill.title = 'Restore this reference before changing its reading status.';
    star.title = 'Restore this reference before changing its favourite status.';
  }
  labelButton(moreCell.firstChild, 'Actions for ' + title);
  if (state.layout === 'grid') gridRoles(row, 'gridcell');
  else if (row.hasAttribute('role'))
    for (const element of [row, ...row.children]) element.removeAttribute('role');
}

function gridRoles(row, cellRole) {
  row.setAttribute('role', 'row');
  for (const cell of row.children) cell.setAttribute('role', cellRole);
}

// The list holds every row of the view in an array and draws only those on
// screen, with a few more either side; two spacers stand for the rest. Rows
// are of one height (a line of cards in the grid), so a row's place follows
// from its index. A row whose data did not change since it was drawn is kept.
const OVERSCAN = { list: 10, grid: 2 };
// A list of no more rows than this is drawn whole: too few to be worth leaving out.
const LEAST_DRAWN = 100;
let drawn = new Map();
let shownRange = { from: 0, to: 0 };
// Row height (or a line of cards with its gap), cards per line, the body's
// top padding; measured from the rows drawn.
let metrics = { layout: null, unit: 0, gap: 0, perLine: 1, padding: 0 };
const spacers = { top: null, bottom: null };

function spacer(which) {
  if (!spacers[which]) {
    const row = node('tr', 'list-spacer');
    row.setAttribute('aria-hidden', 'true');
    const cell = node('td');
    cell.colSpan = 8;
    row.appendChild(cell);
    spacers[which] = row;
  }
  return spacers[which];
}

function scroller() {
  return document.querySelector('.table-scroll');
}

function measure() {
  const body = $('works');
  const first = body.querySelector('tr.work');
  if (!first) return false;
  const grid = state.layout === 'grid';
  const style = getComputedStyle(body);
  const height = first.getBoundingClientRect().height;
  const next = grid
    ? {
        layout: 'grid',
        unit: height + (parseFloat(style.rowGap) || 0),
        gap: parseFloat(style.rowGap) || 0,
        perLine: Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length),
        padding: parseFloat(style.paddingTop) || 0,
      }
    : { layout: 'list', unit: height, gap: 0, perLine: 1, padding: 0 };
  const changed =
    next.layout !== metrics.layout ||
    Math.abs(next.unit - metrics.unit) > 0.5 ||
    next.perLine !== metrics.perLine;
  metrics = next;
  return changed;
}

function unit() {
  if (metrics.layout === state.layout && metrics.unit > 0) return metrics;
  return state.layout === 'grid'
    ? { unit: 218, gap: 0, perLine: 1, padding: 4 }
    : { unit: 40, gap: 0, perLine: 1, padding: 0 };
}

// Where the first row starts, in the scrolled content's coordinates.
function rowsTop() {
  const box = scroller();
  return (
    $('works').getBoundingClientRect().top -
    box.getBoundingClientRect().top +
    box.scrollTop +
    unit().padding
  );
}

// The rows that reach into the visible part of the list, as [from, to).
function visibleRange(total) {
  const box = scroller();
  const { unit: size, perLine } = unit();
  const top = box.scrollTop - rowsTop();
  const first = Math.max(0, Math.floor(top / size));
  const last = Math.max(0, Math.ceil((top + box.clientHeight) / size));
  return { from: Math.min(total, first * perLine), to: Math.min(total, last * perLine) };
}

// What a row shows of its work, made once per row object.
const signatures = new WeakMap();
function rowSignature(work, trashed) {
  let found = signatures.get(work);
  if (found === undefined) {
    found = JSON.stringify([
      work.title,
      work.author,
      work.year,
      work.kind,
      work.read,
      work.favourite,
      work.has_pdf,
    ]);
    signatures.set(work, found);
  }
  return found + (trashed ? ':trashed' : '');
}

// A kept row takes on what may have changed around it: chosen, busy.
function updateRow(entry, work, trashed) {
  const chosen = state.selection.has(work.id);
  const mode = (chosen ? 'chosen' : '') + (state.busy || trashed ? ':off' : '');
  if (entry.mode === mode) return;
  entry.mode = mode;
  const row = entry.row;
  row.classList.toggle('is-active', chosen);
  row.setAttribute('aria-selected', chosen ? 'true' : 'false');
  const check = row.firstChild.firstChild;
  if (check.checked !== chosen) check.checked = chosen;
  for (const button of row.querySelectorAll('[data-write]'))
    button.disabled = state.busy || trashed;
}

// Rows taken off the list, to be filled again.
const spare = [];

// The row that holds the focus stays in the page when it leaves the rows
// drawn, out of sight, so that the keyboard goes on from it.
function holdsFocus(row) {
  const focused = document.activeElement;
  return !!focused && (row === focused || row.contains(focused));
}

function drawRange(rows, from, to) {
  const body = $('works');
  const focused = document.activeElement;
  const hadFocus = !!focused && focused !== body && body.contains(focused);
  const next = new Map();
  const wanted = [];
  const trashView = state.view === 'trash';
  const fresh = [];
  for (let i = from; i < to; i += 1) {
    const work = rows[i];
    const trashed = trashView || isTrashed(work);
    const signature = rowSignature(work, trashed);
    let entry = drawn.get(work.id);
    if (!entry || entry.signature !== signature || next.has(work.id)) {
      entry = { row: null, signature, mode: null };
      fresh.push(entry);
    }
    Object.assign(entry, { work, trashed, index: i });
    next.set(work.id, entry);
    wanted.push(entry);
  }
  let kept = null;
  for (const [id, entry] of drawn) {
    if (next.get(id) === entry) continue;
    if (!kept && hadFocus && holdsFocus(entry.row) && visibleIndex(id) >= 0) {
      kept = entry;
      continue;
    }
    entry.row.remove();
    spare.push(entry.row);
  }
  for (const entry of fresh) {
    entry.row = spare.pop() || rowTemplate().cloneNode(true);
    fillRow(entry.row, entry.work, entry.trashed);
  }
  const top = spacer('top');
  const bottom = spacer('bottom');
  if (top.parentNode !== body || body.firstChild !== top) body.prepend(top);
  // Rows already in order stay where they are, so the focused one keeps the focus.
  let at = top.nextSibling;
  for (const entry of wanted) {
    const row = entry.row;
    // Only what differs is set: each change makes the engine style the row again.
    if (row.classList.contains('is-offscreen')) row.classList.remove('is-offscreen');
    if (row.getAttribute('aria-rowindex') !== String(entry.index + 2))
      row.setAttribute('aria-rowindex', String(entry.index + 2));
    updateRow(entry, entry.work, entry.trashed);
    if (row.tabIndex !== -1) row.tabIndex = -1;
    if (row === at) at = at.nextSibling;
    else body.insertBefore(row, at);
  }
  if (at !== bottom) body.insertBefore(bottom, at);
  if (kept) {
    kept.row.classList.add('is-offscreen');
    kept.row.setAttribute('aria-rowindex', String(visibleIndex(kept.work.id) + 2));
    if (kept.row.previousSibling !== bottom) body.insertBefore(kept.row, bottom.nextSibling);
    next.set(kept.work.id, kept);
  }
  drawn = next;
  shownRange = { from, to };
  drawSpacers(rows.length, from, to);
  // One row is reached by Tab: the chosen one, else the first drawn.
  const reachable =
    body.querySelector('tr.work.is-active:not(.is-offscreen)') || body.querySelector('tr.work');
  if (reachable) reachable.tabIndex = 0;
  if (hadFocus && focused.isConnected && document.activeElement !== focused)
    focused.focus({ preventScroll: true });
}

// A row kept for the focus goes once the focus has moved on.
function releaseKept() {
  for (const row of $('works').querySelectorAll('tr.work.is-offscreen')) {
    if (holdsFocus(row)) continue;
    drawn.delete(row.dataset.id);
    row.remove();
    row.classList.remove('is-offscreen');
    spare.push(row);
  }
}

function drawSpacers(total, from, to) {
  const { unit: size, gap, perLine } = unit();
  const linesAbove = Math.ceil(from / perLine);
  const linesBelow = Math.ceil((total - to) / perLine);
  const set = (row, lines) => {
    row.hidden = lines === 0;
    // In the grid the gap after the spacer is part of its lines.
    row.firstChild.style.height = lines === 0 ? '' : Math.max(0, lines * size - gap) + 'px';
  };
  set(spacer('top'), linesAbove);
  set(spacer('bottom'), linesBelow);
}

// Draws the rows around the visible part. The rows are measured once per
// layout, and again when the list's box changed size (`remeasure`): a
// measure after the rows changed lays the page out once more.
function drawWindow(rows, remeasure) {
  for (let pass = 0; pass < 2; pass += 1) {
    const { from, to } = visibleRange(rows.length);
    const { perLine } = unit();
    const extra = state.layout === 'grid' ? OVERSCAN.grid * perLine : OVERSCAN.list;
    const whole = rows.length <= LEAST_DRAWN;
    // A drawn line of cards starts at its first card.
    let start = whole ? 0 : Math.max(0, from - extra);
    start -= start % perLine;
    drawRange(rows, start, whole ? rows.length : Math.min(rows.length, to + extra));
    const measured = metrics.layout === state.layout && metrics.unit > 0;
    if ((measured && !remeasure) || !measure()) break;
    remeasure = false;
  }
}

// On scroll: drawn again only when the visible part reaches past the rows drawn.
function onScroll() {
  const rows = visibleWorks();
  const { from, to } = visibleRange(rows.length);
  if (from < shownRange.from || to > shownRange.to) drawWindow(rows);
}

export function drawWorks() {
  const rows = visibleWorks();
  drawWindow(rows);
  document.querySelector('.works-table').setAttribute('aria-rowcount', String(rows.length + 1));
  drawRecordsChrome(rows);
}

// Scrolls the row at `index` into the visible part, below the header that
// stays on top of a list, and draws it.
function revealIndex(index) {
  const rows = visibleWorks();
  if (index < 0 || index >= rows.length) return;
  const box = scroller();
  const { unit: size, perLine } = unit();
  const top = rowsTop() + Math.floor(index / perLine) * size;
  const header =
    state.layout === 'grid'
      ? 0
      : document.querySelector('.works-table thead').getBoundingClientRect().height;
  if (top < box.scrollTop + header) box.scrollTop = top - header;
  else if (top + size > box.scrollTop + box.clientHeight)
    box.scrollTop = top + size - box.clientHeight;
  if (index < shownRange.from || index >= shownRange.to || !drawn.has(rows[index].id))
    drawWindow(rows);
}

// Everything around the rows that the same drawing sets.
function drawRecordsChrome(rows) {
  const empty = $('empty');
  setText(empty, rows.length > 0 ? '' : emptyText(state));
  empty.hidden = rows.length > 0 || state.view === 'duplicates';
  setText($('all-count'), String(state.works.length));
  setText($('tab-count'), String(rows.length));
  setText($('item-count'), count(rows.length, '1 item', '{n} items'));
  setText($('sort-label'), sortLabel(state.sort, state.view));
  const name = viewName(state.view, state.collections);
  setText($('view-name'), name);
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
    cell.setAttribute(
      'aria-sort',
      current ? (state.sort.direction === 'desc' ? 'descending' : 'ascending') : 'none',
    );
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
  more.setAttribute(
    'aria-label',
    kind !== null ? 'Reference type: ' + (kind || 'Unspecified') : 'More reference types',
  );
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
  // Counted from the smaller side.
  if (state.selection.size > rows.length) {
    for (const work of rows) if (state.selection.has(work.id)) visible += 1;
  } else {
    for (const id of state.selection) if (visibleIndex(id) >= 0) visible += 1;
  }
  const all = $('select-all');
  all.checked = rows.length > 0 && visible === rows.length;
  all.indeterminate = visible > 0 && visible < rows.length;
  all.disabled = state.busy || rows.length === 0;
  setText(
    $('selection-count'),
    visible === 0 ? 'No item selected' : count(visible, '1 item selected', '{n} items selected'),
  );
  drawFooterButtons(visible);
}

function drawFooterButtons(chosen) {
  const inTrash = state.view === 'trash';
  $('bulk-open').disabled = state.busy || chosen === 0;
  const trash = $('bulk-trash');
  trash.hidden = inTrash || chosen === 0;
  setText(trash, count(chosen, 'Move to Trash', 'Move {n} to Trash'));
  const restore = $('bulk-restore');
  restore.hidden = !inTrash || chosen === 0;
  setText(restore, count(chosen, 'Restore', 'Restore {n}'));
  const purge = $('bulk-purge');
  purge.hidden = !inTrash || chosen === 0;
  setText(purge, count(chosen, 'Delete permanently…', 'Delete {n} permanently…'));
  const empty = $('empty-trash');
  empty.hidden = !inTrash;
  empty.disabled = state.busy || state.trash.length === 0;
  for (const button of [trash, restore, purge]) button.disabled = state.busy;
}

// ---- Selection -----------------------------------------------------------

function rowElement(id) {
  const entry = drawn.get(id);
  return entry && entry.row.isConnected ? entry.row : null;
}

// Focuses the row of `id`, scrolled into view and drawn first when it is not.
export function focusRow(id) {
  const rows = visibleWorks();
  const index = visibleIndex(id);
  if (index < 0) return;
  revealIndex(index);
  const row = rowElement(id);
  if (!row) return;
  for (const other of $('works').querySelectorAll('tr.work[tabindex="0"]')) other.tabIndex = -1;
  row.tabIndex = 0;
  row.focus();
  releaseKept();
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
  // Asked first: the backend reads while the page draws the choice.
  const reading = invoke('work_detail', { id });
  notify('rows');
  showDetail(null, 'Loading reference…');
  if (focus) focusRow(id);
  return reading.then(
    (detail) => {
      if (!answers.request.holds(request)) return;
      showDetail(detail);
      if (!again && !keepStatus && $('status').textContent === status) say('');
      loadAttachments();
    },
    (error) => {
      if (!answers.request.holds(request)) return;
      showDetail(null, 'Could not read this reference.');
      say('Could not read that reference: ' + errorText(error));
    },
  );
}

export function chooseSelection(ids, focus, keepStatus) {
  state.selection = new Set(ids);
  if (state.selection.size === 1)
    return selectWork([...state.selection][0], focus, true, keepStatus);
  state.selected = null;
  answers.request.pass();
  notify('rows');
  const n = state.selection.size;
  showDetail(
    null,
    n >= 2 ? n + ' references selected. Use Selection actions to change them together.' : '',
  );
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

// Resolves once the next frame is painted, or soon when no frame comes (a
// window out of sight paints none).
export function selectView(view) {
  showView(view);
  if (view !== 'duplicates') return refresh();
  // Read at once: until then the view would offer decisions on pairs read
  // before, under a summary that does not say they are being read again.
  // The lists follow once the cards are on the screen: their answers are
  // large, and taken in first they would hold the cards' frame back.
  return loadDuplicates()
    .then(afterNextFrame)
    .then(() => refresh({ duplicates: 'skip' }));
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
    options.replaceChildren(
      node('p', 'dialog-note', 'There are no other reference types in this library.'),
    );
  } else {
    options.replaceChildren(
      ...sorted.map((kind) => {
        const button = node('button', 'option', kind || 'Unspecified');
        button.type = 'button';
        button.dataset.kind = kind;
        button.setAttribute('aria-pressed', state.type === 'kind:' + kind ? 'true' : 'false');
        button.addEventListener('click', () => {
          closeDialog('type-dialog');
          setType('kind:' + kind);
        });
        return button;
      }),
    );
  }
  openDialog('type-dialog');
}

function drawSortDialogDirection() {
  const library = document.querySelector('input[name="sort-field"]:checked')?.value === 'library';
  $('sort-direction').disabled = library;
}

function openSortDialog() {
  for (const input of document.querySelectorAll('input[name="sort-field"]'))
    input.checked = input.value === state.sort.field;
  for (const input of document.querySelectorAll('input[name="sort-direction"]'))
    input.checked = input.value === state.sort.direction;
  drawSortDialogDirection();
  openDialog('sort-dialog');
}

// ---- Layout --------------------------------------------------------------

// The header's visible lower edge: its cells stay on top of a list, while
// the row of sort buttons over cards scrolls away with them.
function tableHeaderBottom() {
  const top = document.querySelector('.table-scroll').getBoundingClientRect().top;
  return Math.max(
    top,
    document.querySelector('.works-table thead th').getBoundingClientRect().bottom,
  );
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
  for (const row of $('works').querySelectorAll('tr.work')) {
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
    for (const row of body.querySelectorAll('tr.work')) gridRoles(row, 'gridcell');
  } else {
    for (const element of [table, head, body, ...table.querySelectorAll('tr, th, td')])
      element.removeAttribute('role');
    table.removeAttribute('aria-multiselectable');
    table.removeAttribute('aria-label');
  }
  $('layout-list').setAttribute('aria-pressed', grid ? 'false' : 'true');
  $('layout-grid').setAttribute('aria-pressed', grid ? 'true' : 'false');
  $('layout-list').classList.toggle('is-active', !grid);
  $('layout-grid').classList.toggle('is-active', grid);
}

function switchLayout(layout) {
  const box = scroller();
  const anchor = anchorRow();
  const before = anchor ? anchor.getBoundingClientRect().top - tableHeaderBottom() : 0;
  applyLayout(layout);
  remember('cite.view', state.layout);
  measure();
  if (!anchor) {
    drawWorks();
    return;
  }
  // The anchor is drawn in the new layout, then put back at its distance
  // below the header.
  revealIndex(visibleIndex(anchor.dataset.id));
  const again = rowElement(anchor.dataset.id) || anchor;
  box.scrollTop += again.getBoundingClientRect().top - tableHeaderBottom() - before;
  drawWorks();
}

// ---- Wiring --------------------------------------------------------------

// Where a range chosen with Shift starts: the last row chosen alone.
let rangeStart = null;

function chooseRange(rows, from, to) {
  const [low, high] = from <= to ? [from, to] : [to, from];
  chooseSelection(
    rows.slice(low, high + 1).map((work) => work.id),
    false,
  );
}

function onRowKey(event) {
  const row = event.target;
  if (!(row instanceof HTMLTableRowElement) || !row.classList.contains('work')) return;
  const rows = visibleWorks();
  const index = visibleIndex(row.dataset.id);
  if (index < 0) return;
  const grid = state.layout === 'grid';
  if (grid) measure();
  const { unit: size, perLine } = unit();
  const line = grid ? perLine : 1;
  const screen = Math.max(1, Math.floor(scroller().clientHeight / size) - (grid ? 0 : 1)) * line;
  const command = event.ctrlKey || event.metaKey;
  if (command && !event.altKey && event.key.toLowerCase() === 'a') {
    event.preventDefault();
    chooseSelection(
      rows.map((work) => work.id),
      false,
    );
    focusRow(row.dataset.id);
    return;
  }
  let next = null;
  switch (event.key) {
    case 'Enter':
    case ' ':
      event.preventDefault();
      rangeStart = row.dataset.id;
      selectWork(row.dataset.id, true);
      return;
    case 'ArrowDown':
      next = index + line;
      break;
    case 'ArrowUp':
      next = index - line;
      break;
    case 'ArrowRight':
      if (grid) next = index + 1;
      break;
    case 'ArrowLeft':
      if (grid) next = index - 1;
      break;
    case 'PageDown':
      next = index + screen;
      break;
    case 'PageUp':
      next = index - screen;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = rows.length - 1;
      break;
    default:
      return;
  }
  if (next === null) return;
  event.preventDefault();
  next = Math.min(rows.length - 1, Math.max(0, next));
  if (event.shiftKey) {
    const start = rangeStart === null ? -1 : visibleIndex(rangeStart);
    chooseRange(rows, start < 0 ? index : start, next);
    focusRow(rows[next].id);
    return;
  }
  if (next === index) return;
  rangeStart = rows[next].id;
  selectWork(rows[next].id, true);
}

// The row's buttons act on their work and keep the click from the row.
const ROW_BUTTONS = {
  'status-pill': toggleRead,
  'star-button': toggleFavourite,
  'row-more': (work) => openFiling(work.id),
};

function onRowClick(event) {
  const row = event.target instanceof Element ? event.target.closest('tr.work') : null;
  if (!row) return;
  const id = row.dataset.id;
  const button = event.target.closest('button');
  if (button && row.contains(button)) {
    event.stopPropagation();
    const action = ROW_BUTTONS[[...button.classList].find((name) => ROW_BUTTONS[name])];
    const work = workById(id);
    if (action && work) action(work);
    return;
  }
  if (event.target.classList.contains('row-check')) {
    const ids = new Set(state.selection);
    if (event.target.checked) ids.add(id);
    else ids.delete(id);
    const order = visibleWorks()
      .map((work) => work.id)
      .filter((w) => ids.has(w));
    chooseSelection(order, false);
    const again = rowElement(id);
    if (again) again.querySelector('.row-check').focus();
    return;
  }
  const rows = visibleWorks();
  const start = rangeStart === null ? -1 : visibleIndex(rangeStart);
  if (event.shiftKey && start >= 0) {
    chooseRange(rows, start, visibleIndex(id));
    focusRow(id);
    return;
  }
  rangeStart = id;
  selectWork(id, true);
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
  for (const input of document.querySelectorAll('input[name="sort-field"]'))
    input.addEventListener('change', drawSortDialogDirection);
  $('sort-apply').addEventListener('click', () => {
    const field = document.querySelector('input[name="sort-field"]:checked')?.value;
    const direction =
      document.querySelector('input[name="sort-direction"]:checked')?.value || state.sort.direction;
    closeDialog('sort-dialog');
    setSort({ field, direction });
  });

  $('layout-list').addEventListener('click', () => switchLayout('list'));
  $('layout-grid').addEventListener('click', () => switchLayout('grid'));

  const body = $('works');
  body.addEventListener('click', onRowClick);
  body.addEventListener('keydown', onRowKey);
  const box = scroller();
  box.addEventListener('scroll', onScroll, { passive: true });
  // A pane dragged or the window resized shows more or fewer rows.
  if (typeof ResizeObserver === 'function')
    new ResizeObserver(() => drawWindow(visibleWorks(), true)).observe(box);
  $('select-all').addEventListener('change', () => {
    chooseSelection($('select-all').checked ? visibleWorks().map((work) => work.id) : [], false);
  });
}
