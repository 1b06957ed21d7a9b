// The page's words: labels, counts and sentences made from library values.
// Pure functions of their arguments, so that they can be tested without a page.

export const KIND_LABELS = {
  'article-journal': 'Journal Article',
  book: 'Book',
  report: 'Report',
  webpage: 'Web Page',
  paper: 'Paper',
  'paper-conference': 'Conference Paper',
  thesis: 'Thesis',
};

export const TYPE_GROUPS = {
  papers: [
    'article-journal',
    'article',
    'paper-conference',
    'article-magazine',
    'article-newspaper',
  ],
  books: ['book', 'chapter'],
  reports: ['report', 'thesis'],
  web: ['webpage', 'post-weblog'],
};
export const GROUPED_KINDS = new Set(Object.values(TYPE_GROUPS).flat());

export const VIEW_NAMES = {
  all: 'All Items',
  recent: 'Recently Added',
  'recent-read': 'Recently Read',
  'unread-pdfs': 'Unread PDFs',
  favourites: 'Favourites',
  trash: 'Trash',
  duplicates: 'Duplicates',
};

export const SORT_FIELDS = {
  library: 'Library order',
  title: 'Title',
  author: 'Authors',
  year: 'Year',
  read: 'Status',
};
export const SORT_DIRECTIONS = ['asc', 'desc'];

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

export function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

export function kindLabel(kind) {
  const k = text(kind);
  if (!k) return 'Reference';
  return own(KIND_LABELS, k) ? KIND_LABELS[k] : k;
}

// The first text for one, else the second with {n} standing for the number.
export function count(n, one, many) {
  return n === 1 ? one : many.split('{n}').join(String(n));
}

export function fileSize(size) {
  let value = Number(size);
  if (!Number.isFinite(value) || value < 1024)
    return (Number.isFinite(value) && value > 0 ? Math.floor(value) : 0) + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let unit = -1;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown =
    value < 10 ? (Math.round(value * 10) / 10).toString() : Math.round(value).toString();
  return shown + ' ' + units[unit];
}

export function fileType(file) {
  if (file.media_type === 'application/pdf') return 'PDF';
  const name = text(file.name);
  const dot = name.lastIndexOf('.');
  const ending = dot >= 0 ? name.slice(dot + 1) : '';
  return /^[A-Za-z0-9]{1,8}$/.test(ending) ? ending.toUpperCase() : 'File';
}

export function fileName(file, otherwise) {
  return text(file && file.name) || otherwise;
}

export function collectionOfView(view, collections) {
  if (!view.startsWith('collection:')) return null;
  const id = view.slice('collection:'.length);
  return collections.find((c) => c.id === id) || null;
}

export function viewName(view, collections) {
  if (own(VIEW_NAMES, view)) return VIEW_NAMES[view];
  const collection = collectionOfView(view, collections);
  return collection ? text(collection.name) || '(unnamed)' : 'Collection';
}

export function workLabel(work) {
  return text(work.title) || 'reference';
}

export function rowName(work) {
  return [text(work.title) || '(untitled)', text(work.author), text(work.year)]
    .filter(Boolean)
    .join(', ');
}

export function validSort(value) {
  return (
    !!value &&
    typeof value === 'object' &&
    own(SORT_FIELDS, value.field) &&
    SORT_DIRECTIONS.includes(value.direction)
  );
}

// A stored sort, or null when the text is not JSON with a known field and direction.
export function parseSort(raw) {
  if (raw === null || raw === undefined) return null;
  try {
    const value = JSON.parse(raw);
    return validSort(value) ? { field: value.field, direction: value.direction } : null;
  } catch (error) {
    return null;
  }
}

export function sortLabel(sort, view) {
  const { field, direction } = sort;
  if (field === 'library') {
    if (view === 'recent') return 'Newest added';
    if (view === 'recent-read') return 'Newest read';
    return 'Library order';
  }
  return SORT_FIELDS[field] + (direction === 'desc' ? ' ↓' : ' ↑');
}

export function emptyText({ query, type, view }) {
  if (query.trim()) return 'No references match your search in this view.';
  if (type !== 'all') return 'No references of this type in this view.';
  if (view === 'recent-read') return 'No read references in this view.';
  if (view === 'unread-pdfs') return 'No unread references with a PDF in this view.';
  if (view === 'trash') return 'Trash is empty.';
  if (view === 'favourites') return 'No favourite references yet.';
  if (view.startsWith('collection:'))
    return 'This collection has no references yet. Use a reference’s actions to add it.';
  return 'This library has no references yet. Import a BibTeX file to start it.';
}

export const EVIDENCE_NAMES = {
  doi: 'DOI',
  arxiv: 'arXiv id',
  isbn: 'ISBN',
  'title-year-author': 'title, year and first author',
  'title-author': 'title and first author',
};

// A near title is a remark about the pair, not something the two share.
export function describeEvidence(evidence, strong) {
  const kinds = Array.isArray(evidence) ? evidence.map(text) : [];
  const named = kinds
    .filter((kind) => kind !== 'title-near')
    .map((kind) => (own(EVIDENCE_NAMES, kind) ? EVIDENCE_NAMES[kind] : kind));
  let sentence =
    named.length === 0
      ? 'Nearly the same title, same first author'
      : 'Same ' +
        named.join(' and ') +
        (kinds.includes('title-near') ? ', and nearly the same title' : '');
  if (!strong) sentence += '. Check these two before merging.';
  return sentence;
}

export function duplicatesSummary(pairs, loading) {
  if (loading) return 'Looking for duplicates…';
  if (pairs.length === 0) return 'No duplicates found.';
  const strong = pairs.filter((pair) => pair.strong === true).length;
  return (
    count(pairs.length, 'One possible duplicate', '{n} possible duplicates') +
    (strong > 0 ? ', ' + strong + ' sharing a DOI or another identifier' : '')
  );
}

export function doiAddress(doi) {
  const bare = text(doi)
    .trim()
    .replace(/^https?:\/\/(dx\.)?doi\.org\//i, '');
  return bare ? 'https://doi.org/' + bare : '';
}

export function isAbsoluteWebAddress(candidate) {
  try {
    const address = new URL(candidate);
    return address.protocol === 'http:' || address.protocol === 'https:';
  } catch (error) {
    return false;
  }
}

export function librarySize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return 'empty';
  return Math.max(1, Math.round(n / 1024)) + ' KB in your account';
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

export function describeSync(report) {
  if (report.message) return text(report.message);
  const sent = Number(report.sent) || 0;
  const received = Number(report.received) || 0;
  const files = (Number(report.files_sent) || 0) + (Number(report.files_received) || 0);
  const parts = [];
  if (sent) parts.push(sent + (sent === 1 ? ' change sent' : ' changes sent'));
  if (received) parts.push(received + (received === 1 ? ' change received' : ' changes received'));
  if (files) parts.push(files + (files === 1 ? ' file copied' : ' files copied'));
  const at = new Date(Number(report.at) || 0);
  return (
    (parts.length ? parts.join(', ') + '. ' : 'Up to date. ') +
    'Last synced at ' +
    twoDigits(at.getHours()) +
    ':' +
    twoDigits(at.getMinutes()) +
    '.'
  );
}
