import test from 'node:test';
import assert from 'node:assert/strict';
import { state, workById, visibleIndex } from '../store.js';

const rows = (ids, mark) => ids.map((id) => ({ id, title: id, mark }));

// The answers must not depend on whether the search or the map (made after
// many questions) gives them, nor outlive the list they were made for.
test('works are found by id before and after the lookup map is made', () => {
  state.works = rows(['a', 'b', 'c', 'shared'], 'live');
  state.trash = rows(['t', 'shared'], 'trashed');
  state.view = 'all';
  const cases = [
    ['a', 'live', 0],
    ['c', 'live', 2],
    ['t', 'trashed', -1],
    ['shared', 'live', 3],
    ['missing', null, -1],
  ];
  for (let round = 0; round < 6; round += 1) {
    for (const [id, mark, index] of cases) {
      const work = workById(id);
      assert.equal(work ? work.mark : null, mark, id + ' in round ' + round);
      assert.equal(visibleIndex(id), index, id + ' in round ' + round);
    }
  }
  // A new list read: the old answers go with the old arrays.
  state.works = rows(['c', 'a'], 'again');
  state.trash = [];
  assert.equal(workById('a').mark, 'again');
  assert.equal(visibleIndex('a'), 1);
  assert.equal(workById('shared'), null);
  assert.equal(visibleIndex('b'), -1);
});
