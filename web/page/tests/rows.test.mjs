import test from 'node:test';
import assert from 'node:assert/strict';
import { visibleRows, sortRows, narrowRows, sortKey, collator, prepareOrders } from '../rows.js';
import { text } from '../words.js';

const LIBRARY = { field: 'library', direction: 'asc' };
const works = [
  {
    id: 'a',
    title: 'Beta',
    author: 'smith',
    year: 10,
    kind: 'book',
    added: '2024-01-01',
    read: true,
    read_at: '2024-03-01',
    collections: ['c1'],
  },
  {
    id: 'b',
    title: 'alpha',
    author: 'Smith',
    year: 2,
    kind: 'article-journal',
    added: '2024-01-03',
    favourite: true,
    has_pdf: true,
  },
  {
    id: 'c',
    title: 'Ålpha',
    author: 'Jones',
    year: 2,
    kind: '',
    added: '2024-01-02',
    read: true,
    read_at: '2024-02-01',
    collections: ['c1', 't1'],
  },
  {
    id: 'd',
    title: 'Gamma',
    author: 'Ada Lovelace',
    year: 2020,
    kind: 'manuscript',
    added: '2024-01-04',
    has_pdf: true,
  },
];
const ids = (rows) => rows.map((work) => work.id);
const shown = (overrides) =>
  ids(
    visibleRows({
      works,
      trash: [],
      view: 'all',
      type: 'all',
      query: '',
      sort: LIBRARY,
      ...overrides,
    }),
  );

test('views, types and searches keep the rows they name', () => {
  const cases = [
    [{ view: 'favourites' }, ['b']],
    [{ view: 'recent-read' }, ['a', 'c']],
    [{ view: 'unread-pdfs' }, ['b', 'd']],
    [{ view: 'collection:c1' }, ['a', 'c']],
    [{ view: 'collection:t1' }, ['c']],
    [{ view: 'duplicates' }, []],
    [{ type: 'papers' }, ['b']],
    [{ type: 'kind:' }, ['c']],
    [{ type: 'kind:manuscript' }, ['d']],
    [{ type: 'unknown-group' }, []],
    [{ query: '  ADA ' }, ['d']],
    [{ query: '202' }, ['d']],
    [{ query: 'smith' }, ['a', 'b']],
    // A query never matches across the title and the author.
    [{ query: 'betasmith' }, []],
  ];
  for (const [overrides, expected] of cases)
    assert.deepEqual(shown(overrides), expected, JSON.stringify(overrides));
  assert.deepEqual(
    ids(
      visibleRows({
        works,
        trash: [works[3]],
        view: 'trash',
        type: 'all',
        query: '',
        sort: LIBRARY,
      }),
    ),
    ['d'],
  );
});

test('sorts compare numbers by value, ignore case and accents, and keep ties in library order', () => {
  const cases = [
    [{ field: 'year', direction: 'asc' }, 'all', ['b', 'c', 'a', 'd']],
    [{ field: 'year', direction: 'desc' }, 'all', ['d', 'a', 'b', 'c']],
    [{ field: 'author', direction: 'asc' }, 'all', ['d', 'c', 'a', 'b']],
    [{ field: 'title', direction: 'asc' }, 'all', ['b', 'c', 'a', 'd']],
    [{ field: 'read', direction: 'desc' }, 'all', ['a', 'c', 'b', 'd']],
    // Library order in Recently Added is the newest added first, whatever the direction.
    [{ field: 'library', direction: 'asc' }, 'recent', ['d', 'b', 'c', 'a']],
    [{ field: 'library', direction: 'desc' }, 'recent-read', ['a', 'c', 'b', 'd']],
    [{ field: 'library', direction: 'desc' }, 'all', ['a', 'b', 'c', 'd']],
  ];
  for (const [sort, view, expected] of cases)
    assert.deepEqual(ids(sortRows(works, sort, view)), expected, JSON.stringify([sort, view]));
});

test('a sort made once serves every keystroke until the list is read again', () => {
  const sort = { field: 'title', direction: 'asc' };
  const first = visibleRows({ works, trash: [], view: 'all', type: 'all', query: '', sort });
  const fresh = works.map((work) => ({ ...work }));
  fresh[3].title = 'Aardvark';
  assert.deepEqual(
    ids(visibleRows({ works, trash: [], view: 'all', type: 'all', query: 'a', sort })),
    ids(first),
  );
  assert.deepEqual(
    ids(visibleRows({ works: fresh, trash: [], view: 'all', type: 'all', query: '', sort })),
    ['d', 'b', 'c', 'a'],
  );
});

test('narrowing the rows a query found gives what the longer query finds', () => {
  const sort = { field: 'author', direction: 'desc' };
  const found = (query) => visibleRows({ works, trash: [], view: 'all', type: 'all', query, sort });
  for (const [shorter, longer] of [
    ['', 'a'],
    ['a', 'al'],
    ['a', ' ALP '],
    ['smi', 'smith'],
  ]) {
    assert.deepEqual(
      ids(narrowRows(found(shorter), longer)),
      ids(found(longer)),
      shorter + ' > ' + longer,
    );
  }
});

test('a sort by keys puts titles where the collator puts them, both ways', async () => {
  // Titles drawn from the characters that get keys, with numbers, capitals,
  // accents and punctuation, and a few that only the collator can place.
  const pieces = [
    'a',
    'B',
    'é',
    'Ö',
    'z',
    'ch',
    ' ',
    '-',
    '.',
    "'",
    '(',
    '_',
    '0',
    '007',
    '2',
    '10',
    '9',
    'ß',
    'æ',
    'Ω',
    'ı',
  ];
  let seed = 7;
  const pick = () => pieces[(seed = (seed * 1103515245 + 12345) % 2147483648) % pieces.length];
  const titled = Array.from({ length: 3000 }, (_, i) => ({
    id: String(i),
    title: Array.from({ length: 1 + (i % 6) }, pick).join(''),
  }));
  titled.push({ id: 'blank', title: '' }, { id: 'none' });
  const byCollator = (sign) =>
    titled
      .map((work, index) => ({ work, index }))
      .sort(
        (a, b) =>
          sign * collator.compare(text(a.work.title), text(b.work.title)) || a.index - b.index,
      )
      .map((entry) => entry.work.id);
  for (const [direction, sign] of [
    ['asc', 1],
    ['desc', -1],
  ]) {
    assert.deepEqual(
      ids(sortRows(titled, { field: 'title', direction }, 'all')),
      byCollator(sign),
      direction,
    );
  }
  // An order begun while idle and finished when the sort is asked for.
  const again = titled.slice();
  prepareOrders(again, 0.01, 0);
  await new Promise((resolve) => setTimeout(resolve, 5));
  assert.deepEqual(
    ids(sortRows(again, { field: 'title', direction: 'asc' }, 'all')),
    byCollator(1),
  );
  assert.ok(sortKey('Über 10 the-Way') !== null && sortKey('Straße') === null);
});
