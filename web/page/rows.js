// Which works a view shows, in which order. Pure functions over the lists;
// the costly parts (sorting, the lower-cased search text) are done once per
// list read and kept beside the rows, never once per keystroke.
import { TYPE_GROUPS, text } from './words.js';

export function keptByView(work, view) {
  switch (view) {
    case 'favourites': return work.favourite === true;
    case 'recent-read': return work.read === true;
    case 'unread-pdfs': return work.has_pdf === true && work.read !== true;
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

// The rows in the view's order: a new array, or `rows` itself when the
// view keeps library order. Ties keep library order.
export function sortRows(rows, sort, view) {
  const { field, direction } = sort;
  if (field === 'library') {
    if (view === 'recent') return byTextDescending(rows, 'added');
    if (view === 'recent-read') return byTextDescending(rows, 'read_at');
    return rows;
  }
  const sign = direction === 'desc' ? -1 : 1;
  const keyed = field === 'read'
    ? rows.map((work, index) => ({ work, index, key: work.read === true ? 1 : 0 }))
    : rows.map((work, index) => ({ work, index, key: text(work[field]) }));
  const compare = field === 'read' ? (a, b) => a.key - b.key : (a, b) => collator.compare(a.key, b.key);
  keyed.sort((a, b) => sign * compare(a, b) || a.index - b.index);
  return keyed.map((entry) => entry.work);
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
  const key = sort.field === 'library' ? 'library:' + (view === 'recent' || view === 'recent-read' ? view : '')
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
  return sortedSource(source, sort, view).filter((work) =>
    keptByView(work, view) && keptByType(work, type) && (!wanted || matchesQuery(work, wanted)));
}
