// The window's state, the one door to the backend, and the notices that tell
// the views what changed. A view draws from the state when its notice comes;
// nothing calls another view's drawing.
import { visibleRows, narrowRows, normalQuery } from './rows.js';

const NEEDS_APP = 'This needs the desktop application.';

export const state = {
  works: [],
  trash: [],
  collections: [],
  selection: new Set(),
  selected: null,
  detail: undefined,
  // The empty detail pane's sentence, drawn with `detail`.
  detailMessage: '',
  // The record panel shown in the detail pane.
  panel: 'abstract',
  library: null,
  view: 'all',
  type: 'all',
  query: '',
  sort: { field: 'library', direction: 'asc' },
  layout: 'list',
  style: 'apa',
  busy: false,
  noteKey: null,
  filing: null,
  createKind: 'collection',
  editCollection: null,
  duplicates: undefined,
  duplicatesLoading: undefined,
  mergedBySync: undefined,
  files: { id: null, items: [], note: '', detaching: null },
};

// ---- Notices ---------------------------------------------------------------
// Topics: 'rows' (the list shown or its selection), 'collections', 'detail',
// 'files', 'busy', 'lists' (a refresh read the three lists), 'duplicates',
// 'merged'. Listeners run at once, in the order they subscribed.

const listeners = new Map();

export function subscribe(topic, listener) {
  if (!listeners.has(topic)) listeners.set(topic, []);
  listeners.get(topic).push(listener);
}

export function notify(...topics) {
  for (const topic of topics) for (const listener of listeners.get(topic) || []) listener();
}

// ---- Newest answer wins ------------------------------------------------------

// A counter for one kind of answer: `take` raises it and gives the ticket an
// answer must still hold when it arrives; `pass` raises it, dropping every
// answer on its way.
export class Newest {
  constructor() {
    this.value = 0;
  }
  take() {
    return ++this.value;
  }
  pass() {
    this.value += 1;
  }
  holds(ticket) {
    return ticket === this.value;
  }
}

// `request`: the shown reference, its detail and files; `epoch`: the three lists.
export const answers = { request: new Newest(), epoch: new Newest() };

// ---- Backend, window and storage -------------------------------------------

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Every call answers a promise; a page opened outside the program rejects
// each with one sentence instead of throwing.
export function invoke(name, args) {
  const api = window.__VESK__;
  const core = api && api.core;
  if (!core || typeof core.invoke !== 'function') return Promise.reject(NEEDS_APP);
  try {
    return Promise.resolve(core.invoke(name, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

function currentWindow() {
  try {
    const win = window.__VESK__ && window.__VESK__.window;
    return win && typeof win.getCurrentWindow === 'function' ? win.getCurrentWindow() : null;
  } catch (error) {
    return null;
  }
}

export function setWindowTitle(title) {
  const win = currentWindow();
  if (!win || typeof win.setTitle !== 'function') return;
  try {
    Promise.resolve(win.setTitle(title)).catch(() => {});
  } catch (error) {
    // The title is decoration; the window works without it.
  }
}

export function stored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

export function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // Without storage the preference lasts for this window only.
  }
}

// ---- Questions about the lists -----------------------------------------------

let trashIds = { from: null, ids: new Set() };

// Where the work of `id` stands in `rows`, or -1. The first questions about
// a list are answered by a search: a map of 50,000 rows costs more than a
// click should wait; it is made once the questions are many.
const positions = new WeakMap();
function indexIn(rows, id) {
  let found = positions.get(rows);
  if (!found) positions.set(rows, (found = { asked: 0, map: null }));
  found.asked += 1;
  if (!found.map && found.asked > 16) found.map = new Map(rows.map((work, i) => [work.id, i]));
  if (found.map) {
    const index = found.map.get(id);
    return index === undefined ? -1 : index;
  }
  for (let i = 0; i < rows.length; i += 1) if (rows[i].id === id) return i;
  return -1;
}

// A live work before a trashed one of the same id.
export function workById(id) {
  for (const rows of [state.works, state.trash]) {
    const index = indexIn(rows, id);
    if (index >= 0) return rows[index];
  }
  return null;
}

export function isTrashed(work) {
  if (!work) return false;
  if (trashIds.from !== state.trash)
    trashIds = { from: state.trash, ids: new Set(state.trash.map((w) => w.id)) };
  return trashIds.ids.has(work.id);
}

// The rows shown, made again only when a list, the view, the type, the
// search or the sort changed since they were last asked for.
let shown = { key: null, rows: [] };
export function visibleWorks() {
  const { works, trash, view, type, query, sort } = state;
  const key = shown.key;
  const same =
    !!key &&
    key.works === works &&
    key.trash === trash &&
    key.view === view &&
    key.type === type &&
    key.sort === sort;
  if (same && key.query === query) return shown.rows;
  // A query that holds the last one finds a part of what that one found.
  const narrower = same && normalQuery(query).includes(normalQuery(key.query));
  const rows = narrower ? narrowRows(shown.rows, query) : visibleRows(state);
  shown = { key: { works, trash, view, type, query, sort }, rows };
  return shown.rows;
}

// Where a work stands among the rows shown, or -1.
export function visibleIndex(id) {
  return indexIn(visibleWorks(), id);
}

// The chosen references among those on screen, in screen order.
export function chosenVisibleIds() {
  if (state.selection.size === 0) return [];
  return [...state.selection]
    .map((id) => [visibleIndex(id), id])
    .filter(([index]) => index >= 0)
    .sort((a, b) => a[0] - b[0])
    .map(([, id]) => id);
}

export function showDetail(detail, message) {
  state.detail = detail || null;
  state.detailMessage = message || '';
  notify('detail');
}
