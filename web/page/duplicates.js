// The Duplicates view: the pairs the library proposes, decided here, and the
// merges a sync made on its own during this window's life.
import { $, node, liveButton, say } from './elements.js';
import { state, Newest, notify, invoke, errorText } from './store.js';
import { text, count, kindLabel, describeEvidence, duplicatesSummary } from './words.js';
import { write } from './changes.js';

// Raised by each read of the duplicates, so that an older answer is dropped
// and a decision can tell whether its own refresh already read them.
const reads = new Newest();

export function loadDuplicates() {
  if (!state.library) return Promise.resolve();
  const read = reads.take();
  const library = state.library;
  state.duplicatesLoading = true;
  notify('duplicates');
  const current = () => reads.holds(read) && library === state.library;
  return invoke('list_duplicates')
    .then(
      (pairs) => {
        if (!current()) return;
        state.duplicates = Array.isArray(pairs) ? pairs : [];
      },
      (error) => {
        if (!current()) return;
        state.duplicates = [];
        say('Could not look for duplicates: ' + errorText(error));
      },
    )
    .then(() => {
      if (!current()) return;
      state.duplicatesLoading = false;
      notify('duplicates');
    });
}

function strongPairs() {
  return (state.duplicates || []).filter((pair) => pair.strong === true);
}

export function drawDuplicates() {
  const pairs = state.duplicates || [];
  const loading = state.duplicatesLoading === true;
  const badge = $('duplicate-count');
  badge.textContent = String(pairs.length);
  badge.hidden = pairs.length === 0;
  $('duplicates-summary').textContent = duplicatesSummary(pairs, loading);
  const strong = strongPairs().length;
  const mergeStrong = $('merge-strong');
  mergeStrong.hidden = loading || strong === 0;
  mergeStrong.textContent =
    strong === 1 ? 'Merge the DOI match' : 'Merge all ' + strong + ' DOI matches';
  mergeStrong.disabled = state.busy;
  // While a read runs, the cards it may replace offer no decisions.
  shownPairs = loading ? [] : pairs;
  drawnPairs = 0;
  $('duplicate-pairs').replaceChildren();
  drawMorePairs();
  drawMergedBySync();
}

// The cards are drawn a page at a time, the next page once the end of those
// drawn scrolls into view: thousands of pairs are read at once, not drawn.
const PAIRS_A_PAGE = 40;
let shownPairs = [];
let drawnPairs = 0;
let pairsEnd = null;
let watcher = null;

function drawMorePairs() {
  const list = $('duplicate-pairs');
  const to = Math.min(shownPairs.length, drawnPairs + PAIRS_A_PAGE);
  const fragment = document.createDocumentFragment();
  for (let i = drawnPairs; i < to; i += 1) fragment.appendChild(pairCard(shownPairs[i]));
  if (pairsEnd) pairsEnd.remove();
  list.appendChild(fragment);
  drawnPairs = to;
  if (drawnPairs >= shownPairs.length) return;
  if (!pairsEnd) {
    pairsEnd = node('li', 'pairs-more');
    pairsEnd.setAttribute('aria-hidden', 'true');
  }
  list.appendChild(pairsEnd);
  if (!watcher && typeof IntersectionObserver === 'function') {
    watcher = new IntersectionObserver(
      (seen) => {
        if (seen.some((entry) => entry.isIntersecting) && pairsEnd && pairsEnd.isConnected)
          drawMorePairs();
      },
      { root: $('duplicates-view'), rootMargin: '0px 0px 600px 0px' },
    );
  }
  if (watcher) {
    watcher.unobserve(pairsEnd);
    watcher.observe(pairsEnd);
  } else {
    // Without the observer every card is drawn.
    drawMorePairs();
  }
}

function pairSide(work) {
  const side = node('div', 'pair-side');
  side.appendChild(node('span', 'pair-title', text(work.title) || '(untitled)'));
  side.appendChild(
    node(
      'span',
      'pair-byline',
      [text(work.author), text(work.year)].filter(Boolean).join(', ') || 'No author or year',
    ),
  );
  const files = Number(work.attachments) || 0;
  side.appendChild(
    node(
      'span',
      'pair-kind',
      kindLabel(work.kind) + (files > 0 ? ' · ' + count(files, '1 file', '{n} files') : ''),
    ),
  );
  return side;
}

function pairCard(pair) {
  const card = node('li', pair.strong === true ? 'pair-card is-strong' : 'pair-card');
  card.appendChild(
    node('p', 'pair-evidence', describeEvidence(pair.evidence, pair.strong === true)),
  );
  const sides = node('div', 'pair-sides');
  sides.append(pairSide(pair.a || {}), pairSide(pair.b || {}));
  card.appendChild(sides);
  const actions = node('div', 'pair-actions');
  const merge = liveButton(null, 'Merge', () => mergePairs([pair]), 'panel-button primary', true);
  merge.textContent = 'Merge';
  const apart = liveButton(null, 'Not duplicates', () => keepSeparate(pair), 'panel-button', true);
  apart.textContent = 'Not duplicates';
  actions.append(merge, apart);
  card.appendChild(actions);
  return card;
}

// The decision's own refresh reads the duplicates in their view; elsewhere
// they are read once it is done.
async function decideDuplicates(action, followUp, always) {
  const before = reads.value;
  const saved = await write(action, followUp);
  if ((saved || always) && reads.holds(before)) await loadDuplicates();
  return saved;
}

function mergePairs(pairs) {
  if (pairs.length === 0 || state.busy) return Promise.resolve(false);
  const ids = pairs.map((pair) => [pair.a.id, pair.b.id]);
  return decideDuplicates(
    () => invoke('merge_duplicates', { pairs: ids }),
    (merged) => {
      const n = Number(merged) || 0;
      say(n === 1 ? 'Merged one pair of references.' : 'Merged ' + n + ' pairs of references.');
    },
    false,
  );
}

function keepSeparate(pair) {
  if (state.busy) return Promise.resolve(false);
  return decideDuplicates(
    () => invoke('keep_separate', { a: pair.a.id, b: pair.b.id }),
    () => say('Kept as two references.'),
    true,
  );
}

// ---- Merged while syncing ------------------------------------------------

const MERGES_KEPT = 200;

// The merges a sync reported, newest first, before those remembered.
export function rememberMerges(merged) {
  const fresh = (Array.isArray(merged) ? merged : []).filter((m) => m && typeof m === 'object');
  if (fresh.length === 0) return;
  state.mergedBySync = fresh.concat(state.mergedBySync || []).slice(0, MERGES_KEPT);
  notify('merged');
}

export function drawMergedBySync() {
  const merges = state.mergedBySync || [];
  $('merged-by-sync').hidden = merges.length === 0;
  $('merged-title').textContent = count(
    merges.length,
    'One duplicate merged while syncing',
    '{n} duplicates merged while syncing',
  );
  $('merged-list').replaceChildren(...merges.map(mergedCard));
}

function mergedCard(merge) {
  const card = node('li', 'pair-card is-strong');
  card.appendChild(node('p', 'pair-evidence', describeEvidence(merge.evidence, true)));
  card.appendChild(node('p', 'pair-title', text(merge.title) || '(untitled)'));
  const split = liveButton(null, 'Split them again', () => splitMerge(merge), 'panel-button', true);
  split.textContent = 'Split them again';
  const actions = node('div', 'pair-actions');
  actions.appendChild(split);
  card.appendChild(actions);
  return card;
}

function splitMerge(merge) {
  if (state.busy) return Promise.resolve(false);
  return write(
    () => invoke('split_merge', { a: merge.kept, b: merge.folded }),
    () => {
      state.mergedBySync = (state.mergedBySync || []).filter((entry) => entry !== merge);
      notify('merged');
      say('Split back into two references.');
    },
  );
}

export function wireDuplicates() {
  $('merge-strong').addEventListener('click', () => mergePairs(strongPairs()));
}
