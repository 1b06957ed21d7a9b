import test from 'node:test';
import assert from 'node:assert/strict';
import {
  kindLabel,
  count,
  fileSize,
  fileType,
  viewName,
  rowName,
  parseSort,
  sortLabel,
  emptyText,
  describeEvidence,
  duplicatesSummary,
  doiAddress,
  isAbsoluteWebAddress,
  librarySize,
} from '../words.js';

test('kind labels name the known kinds and show any other as itself', () => {
  for (const [kind, label] of [
    ['article-journal', 'Journal Article'],
    ['webpage', 'Web Page'],
    ['', 'Reference'],
    [undefined, 'Reference'],
    ['manuscript', 'manuscript'],
    ['toString', 'toString'],
  ]) {
    assert.equal(kindLabel(kind), label, String(kind));
  }
});

test('counts use the text for one, and the number otherwise', () => {
  assert.equal(count(1, 'One file', '{n} files'), 'One file');
  assert.equal(count(0, 'One file', '{n} files'), '0 files');
  assert.equal(count(12, '1 item', '{n} items, {n} shown'), '12 items, 12 shown');
});

test('file sizes step through the units with one decimal under ten', () => {
  for (const [size, shown] of [
    [1536, '1.5 KB'],
    [10485760, '10 MB'],
    [1023, '1023 B'],
    [undefined, '0 B'],
    [-5, '0 B'],
    [1024 ** 5 * 3, '3072 TB'],
    [1024 * 9.96, '10 KB'],
  ]) {
    assert.equal(fileSize(size), shown, String(size));
  }
});

test("file types come from the media type or the name's ending", () => {
  assert.equal(fileType({ media_type: 'application/pdf', name: 'x.docx' }), 'PDF');
  assert.equal(fileType({ name: 'notes.tar.gz' }), 'GZ');
  assert.equal(fileType({ name: 'data.verylongext' }), 'File');
  assert.equal(fileType({ name: 'README' }), 'File');
});

test('view names: the fixed views, a collection by name, a gone one as Collection', () => {
  const collections = [
    { id: 'c1', name: 'Rivers' },
    { id: 'c2', name: '' },
  ];
  assert.equal(viewName('recent-read', collections), 'Recently Read');
  assert.equal(viewName('collection:c1', collections), 'Rivers');
  assert.equal(viewName('collection:c2', collections), '(unnamed)');
  assert.equal(viewName('collection:gone', collections), 'Collection');
});

test('a row is named by its title, author and year, the empty ones left out', () => {
  assert.equal(rowName({ title: 'Alpha', author: 'Ada', year: 2020 }), 'Alpha, Ada, 2020');
  assert.equal(rowName({ author: 'Ada' }), '(untitled), Ada');
});

test('a stored sort needs JSON with a known field and direction', () => {
  assert.deepEqual(parseSort('{"field":"year","direction":"desc","extra":1}'), {
    field: 'year',
    direction: 'desc',
  });
  for (const raw of [
    null,
    'year up',
    '{"field":"rating","direction":"asc"}',
    '{"field":"year","direction":"up"}',
    'null',
    '"year"',
    '{"field":"toString","direction":"asc"}',
  ]) {
    assert.equal(parseSort(raw), null, String(raw));
  }
});

test('the sort label follows the view in library order', () => {
  assert.equal(sortLabel({ field: 'library', direction: 'desc' }, 'recent'), 'Newest added');
  assert.equal(sortLabel({ field: 'library', direction: 'asc' }, 'recent-read'), 'Newest read');
  assert.equal(sortLabel({ field: 'library', direction: 'asc' }, 'all'), 'Library order');
  assert.equal(sortLabel({ field: 'author', direction: 'desc' }, 'recent'), 'Authors ↓');
});

test('the empty line says the first reason that applies', () => {
  const base = { query: '', type: 'all', view: 'all' };
  assert.equal(
    emptyText({ ...base, query: ' x ', type: 'books', view: 'trash' }),
    'No references match your search in this view.',
  );
  assert.equal(
    emptyText({ ...base, query: '  ', type: 'books' }),
    'No references of this type in this view.',
  );
  assert.equal(
    emptyText({ ...base, view: 'collection:c' }),
    'This collection has no references yet. Use a reference’s actions to add it.',
  );
  assert.equal(
    emptyText(base),
    'This library has no references yet. Import a BibTeX file to start it.',
  );
});

test('evidence sentences name what the pair shares', () => {
  assert.equal(
    describeEvidence(['doi', 'title-near'], true),
    'Same DOI, and nearly the same title',
  );
  assert.equal(describeEvidence(['doi', 'isbn'], true), 'Same DOI and ISBN');
  assert.equal(
    describeEvidence(['title-near'], false),
    'Nearly the same title, same first author. Check these two before merging.',
  );
  assert.equal(
    describeEvidence(['shelfmark'], false),
    'Same shelfmark. Check these two before merging.',
  );
});

test('the duplicates summary counts the pairs and the strong ones', () => {
  assert.equal(
    duplicatesSummary([{ strong: true }, { strong: false }], false),
    '2 possible duplicates, 1 sharing a DOI or another identifier',
  );
  assert.equal(duplicatesSummary([{ strong: false }], false), 'One possible duplicate');
  assert.equal(duplicatesSummary([], false), 'No duplicates found.');
  assert.equal(duplicatesSummary([{ strong: true }], true), 'Looking for duplicates…');
});

test('a DOI links to the resolver with the bare DOI; only web addresses link', () => {
  for (const doi of [
    '10.1/x',
    'https://doi.org/10.1/x',
    'http://dx.doi.org/10.1/x',
    ' HTTPS://DOI.ORG/10.1/x ',
  ]) {
    assert.equal(doiAddress(doi), 'https://doi.org/10.1/x', doi);
  }
  assert.equal(doiAddress(''), '');
  assert.equal(isAbsoluteWebAddress('ftp://example.org/x'), false);
  assert.equal(isAbsoluteWebAddress('example.org'), false);
  assert.equal(isAbsoluteWebAddress('http://example.org/'), true);
});

test('a library in the account is sized in whole kilobytes', () => {
  assert.equal(librarySize(0), 'empty');
  assert.equal(librarySize(100), '1 KB in your account');
  assert.equal(librarySize(2600), '3 KB in your account');
});
