// Which works a view shows, in which order. Pure functions over the lists;
// the costly parts (sorting, the lower-cased search text) are done once per
// list read and kept beside the rows, never once per keystroke.
import { TYPE_GROUPS, text } from './words.js';

export function keptByView(work, view) {
  switch (view) {
    case 'favourites':
      return work.favourite === true;
    case 'recent-read':
      return work.read === true;
    case 'unread-pdfs':
      return work.has_pdf === true && work.read !== true;
    default:
      if (view.startsWith('collection:')) {
        const id = view.slice('collection:'.length);
        return Array.isArray(work.collections) && work.collections.includes(id);
      }
      return true;
  }
}

export function keptByType(work, type) {
  if (type === 'all') return true;
  const kind = text(work.kind);
  if (type.startsWith('kind:')) return kind === type.slice('kind:'.length);
  const group = TYPE_GROUPS[type];
  return !!group && group.includes(kind);
}

export const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function byTextDescending(rows, field) {
  const keyed = rows.map((work, index) => ({ work, index, key: text(work[field]) }));
  keyed.sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : a.index - b.index));
  return keyed.map((entry) => entry.work);
}

// ---- Sort keys ---------------------------------------------------------------
// The collator takes a third of a second over 50,000 titles. Text of Latin
// letters, digits and punctuation gets instead a key that compares as plain
// text in the collator's own order: each character replaced by its rank
// among single characters as the collator orders them, a number by its
// length and digits. A locale whose order keys cannot follow (a pair of
// letters sorted as one, say) gets no keys, only the slower sort.

let keyTable;

// What each character up to U+00FF becomes in a key, by code unit: its rank
// in the collator's order of single characters (equal characters share
// one), a digit the mark that starts a number, 0 no key. Null when the
// collator's order cannot be followed so.
function collationTable() {
  if (keyTable !== undefined) return keyTable;
  keyTable = null;
  const ascii = [];
  for (let code = 0x20; code < 0x7f; code += 1) ascii.push(String.fromCharCode(code));
  const ordered = ascii.slice().sort(collator.compare);
  const ranks = new Map();
  let rank = 0;
  ordered.forEach((ch, i) => {
    if (i > 0 && collator.compare(ordered[i - 1], ch) !== 0) rank += 1;
    ranks.set(ch, rank);
  });
  // The digits together, in order, with nothing between them: a number is
  // placed as its first digit is.
  if ([...'0123456789'].some((ch, i) => ranks.get(ch) !== ranks.get('0') + i)) return null;
  const table = new Uint16Array(0x100);
  for (const ch of ascii) table[ch.charCodeAt(0)] = 0x21 + ranks.get(ch);
  for (let code = 0xc0; code <= 0xff; code += 1) {
    const plain = ascii.find(
      (ch) => /[a-zA-Z]/.test(ch) && collator.compare(String.fromCharCode(code), ch) === 0,
    );
    if (plain) table[code] = table[plain.charCodeAt(0)];
  }
  keyTable = table;
  // Letter pairs that the locale sorts as one letter of their own ("ch", "aa")
  // would be ordered wrongly by their keys.
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const probes = [];
  for (const a of letters) for (const b of letters) probes.push(a + b);
  probes.push(
    'a1',
    'a2',
    'a10',
    'a01',
    'a 1',
    'a-b',
    'ab',
    'a b',
    'Ab',
    'aB',
    '1a',
    '2',
    '10',
    'é',
    'e',
    'f',
    'Z',
  );
  probes.sort(collator.compare);
  const keys = sortKeys(probes);
  for (let i = 1; i < probes.length; i += 1) {
    const same = collator.compare(probes[i - 1], probes[i]) === 0;
    if (
      keys[i - 1] === null ||
      keys[i] === null ||
      (same ? keys[i - 1] !== keys[i] : !(keys[i - 1] < keys[i]))
    ) {
      keyTable = null;
      break;
    }
  }
  return keyTable;
}

// Writes the key of `value` into `codes` from `at`; answers where it ends,
// or -1 when only the collator can place the value.
function writeKey(value, table, codes, at) {
  for (let i = 0; i < value.length; ) {
    const code = value.charCodeAt(i);
    if (code >= 0x30 && code <= 0x39) {
      let end = i + 1;
      while (end < value.length && value.charCodeAt(end) >= 0x30 && value.charCodeAt(end) <= 0x39)
        end += 1;
      let start = i;
      while (start < end - 1 && value.charCodeAt(start) === 0x30) start += 1;
      // A number compares by value: leading zeros dropped, the shorter first.
      if (end - start > 64) return -1;
      codes[at++] = table[0x30];
      codes[at++] = 0x20 + end - start;
      for (let d = start; d < end; d += 1) codes[at++] = value.charCodeAt(d);
      i = end;
    } else {
      const mapped = code < 0x100 ? table[code] : 0;
      if (mapped === 0) return -1;
      codes[at++] = mapped;
      i += 1;
    }
  }
  return at;
}

// The keys of `values` (null for those only the collator can place), made
// as one text and cut into pieces: far quicker than a text built per value.
export function sortKeys(values) {
  const table = collationTable();
  if (!table) return values.map(() => null);
  let length = 0;
  // A one-digit number takes three places.
  for (const value of values) length += value.length * 3;
  const codes = new Uint16Array(length);
  const ends = new Int32Array(values.length);
  let at = 0;
  values.forEach((value, i) => {
    const end = writeKey(value, table, codes, at);
    ends[i] = end < 0 ? -1 : (at = end);
  });
  const pieces = [];
  for (let from = 0; from < at; from += 8192)
    pieces.push(String.fromCharCode.apply(null, codes.subarray(from, Math.min(at, from + 8192))));
  const whole = pieces.join('');
  let start = 0;
  return values.map((value, i) => {
    if (ends[i] < 0) return null;
    const key = whole.slice(start, ends[i]);
    start = ends[i];
    return key;
  });
}

export function sortKey(value) {
  return sortKeys([value])[0];
}

const SORTED_FIELDS = ['title', 'author', 'year', 'read'];

// The ascending order of `field` over `rows`, ties in library order, and for
// each place whether it ties with the one before, made a slice at a time: a
// generator that yields between slices and returns the order. A merge sort
// of its own, as an engine's sort with a comparison function is slower.
function* ascendingOrder(rows, field) {
  const n = rows.length;
  let keys;
  let texts = null;
  if (field === 'read') {
    keys = rows.map((work) => (work.read === true ? 1 : 0));
  } else {
    texts = rows.map((work) => text(work[field]));
    keys = [];
    for (let from = 0; from < n; from += 4000) {
      keys.push(...sortKeys(texts.slice(from, from + 4000)));
      yield;
    }
  }
  // Negative below, 0 for a tie, positive above.
  const compare = (a, b) => {
    const x = keys[a];
    const y = keys[b];
    if (texts === null || (x !== null && y !== null)) return x < y ? -1 : x > y ? 1 : 0;
    return collator.compare(texts[a], texts[b]);
  };
  let from = new Uint32Array(n);
  let to = new Uint32Array(n);
  for (let i = 0; i < n; i += 1) from[i] = i;
  for (let width = 1; width < n; width *= 2) {
    for (let start = 0; start < n; start += 2 * width) {
      const middle = Math.min(n, start + width);
      const end = Math.min(n, start + 2 * width);
      let [i, j, at] = [start, middle, start];
      // The left run first on a tie: ties keep their order.
      while (i < middle && j < end)
        to[at++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < middle) to[at++] = from[i++];
      while (j < end) to[at++] = from[j++];
      if (end - start >= 8192) yield;
    }
    [from, to] = [to, from];
    yield;
  }
  const ties = new Uint8Array(n);
  for (let i = 1; i < n; i += 1) ties[i] = compare(from[i - 1], from[i]) === 0 ? 1 : 0;
  return { order: from, ties };
}

// Per list read and field, the order made or being made.
const ascendingOrders = new WeakMap();
function orderWork(rows, field) {
  let byField = ascendingOrders.get(rows);
  if (!byField) ascendingOrders.set(rows, (byField = new Map()));
  let work = byField.get(field);
  if (!work) byField.set(field, (work = { steps: ascendingOrder(rows, field), done: null }));
  return work;
}

function finished(work) {
  while (!work.done) {
    const step = work.steps.next();
    if (step.done) work.done = step.value;
  }
  return work.done;
}

// Makes the sorted orders of a list just read while the page is idle, so
// that choosing a sort finds its order made. A sort asked for sooner
// finishes its own at once.
export function prepareOrders(rows, budget = 8, delay = 300) {
  if (rows.length < 2000) return;
  const pending = SORTED_FIELDS.map((field) => orderWork(rows, field));
  const slice = () => {
    const until = performance.now() + budget;
    while (pending.length > 0 && performance.now() < until) {
      const work = pending[0];
      const step = work.done ? { done: true, value: work.done } : work.steps.next();
      if (step.done) {
        work.done = step.value;
        pending.shift();
      }
    }
    if (pending.length > 0) setTimeout(slice, 0);
  };
  // Begun once the list just read has been drawn.
  setTimeout(slice, delay);
}

// The rows sorted by `field`: the ascending order, or for descending the
// same runs of ties taken from the end.
function sortedBy(rows, field, descending) {
  const { order, ties } = finished(orderWork(rows, field));
  const sorted = new Array(order.length);
  if (!descending) {
    for (let i = 0; i < order.length; i += 1) sorted[i] = rows[order[i]];
    return sorted;
  }
  let at = 0;
  for (let end = order.length; end > 0; ) {
    let start = end - 1;
    while (start > 0 && ties[start]) start -= 1;
    for (let i = start; i < end; i += 1) sorted[at++] = rows[order[i]];
    end = start;
  }
  return sorted;
}

// The rows in the view's order: a new array, or `rows` itself when the
// view keeps library order. Ties keep library order.
export function sortRows(rows, sort, view) {
  const { field, direction } = sort;
  if (field === 'library') {
    if (view === 'recent') return byTextDescending(rows, 'added');
    if (view === 'recent-read') return byTextDescending(rows, 'read_at');
    return rows;
  }
  return sortedBy(rows, field, direction === 'desc');
}

// The text a search looks in, lower-cased once per row object: the three
// fields apart, so that no query matches across two of them.
const searchTexts = new WeakMap();
export function searchText(work) {
  let found = searchTexts.get(work);
  if (found === undefined) {
    found = [text(work.title), text(work.author), text(work.year)].join('\u0001').toLowerCase();
    searchTexts.set(work, found);
  }
  return found;
}

export function matchesQuery(work, query) {
  return searchText(work).includes(query);
}

// The source sorted for one sort and view, remembered for the source array
// it was made from: a list read brings new arrays, a keystroke does not.
const sortedSources = new WeakMap();
function sortedSource(source, sort, view) {
  const key =
    sort.field === 'library'
      ? 'library:' + (view === 'recent' || view === 'recent-read' ? view : '')
      : sort.field + ':' + sort.direction;
  let byKey = sortedSources.get(source);
  if (!byKey) sortedSources.set(source, (byKey = new Map()));
  let sorted = byKey.get(key);
  if (!sorted) byKey.set(key, (sorted = sortRows(source, sort, view)));
  return sorted;
}

export function normalQuery(query) {
  return query.trim().toLowerCase();
}

// The rows of `rows` that a longer query still finds: typing on narrows the
// rows found by the query typed so far instead of searching every row again.
export function narrowRows(rows, query) {
  const wanted = normalQuery(query);
  return wanted ? rows.filter((work) => matchesQuery(work, wanted)) : rows;
}

// The works a view shows: view filter, type filter, sort, then the search.
export function visibleRows({ works, trash, view, type, query, sort }) {
  if (view === 'duplicates') return [];
  const source = view === 'trash' ? trash : works;
  const wanted = normalQuery(query);
  return sortedSource(source, sort, view).filter(
    (work) =>
      keptByView(work, view) && keptByType(work, type) && (!wanted || matchesQuery(work, wanted)),
  );
}
