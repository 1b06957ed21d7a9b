// The library window: the wiring of the page's views to the store, and the
// start. Library values only ever enter the page as text.
import { $, say, fillIcons, markUnavailable } from './page/elements.js';
import { state, subscribe, notify, invoke, errorText, stored, showDetail } from './page/store.js';
import { parseSort, text } from './page/words.js';
import { drawWorks, applyLayout, wireList } from './page/list.js';
import { drawCollections } from './page/sidebar.js';
import {
  drawDetail,
  drawBusy as drawDetailBusy,
  drawAttachmentList,
  drawPanel,
  switchPanel,
  wireDetail,
} from './page/detail.js';
import { drawNoteEditor, drawNoteStatus, flushNotes, wireNotes } from './page/notes.js';
import { drawCopyCitation, drawCiteMenu, wireCitations } from './page/citations.js';
import { drawFiling, drawBulk, wireFiling } from './page/filing.js';
import { wireEditing } from './page/editing.js';
import { drawDuplicates, drawMergedBySync, wireDuplicates } from './page/duplicates.js';
import { wireFiles } from './page/files.js';
import { wireMenus } from './page/menus.js';
import { syncNow, wireSync, wireAccountPanel } from './page/sync.js';
import { libraryChanged, refresh } from './page/library.js';

// Who draws what, in the order they draw.
function subscribeViews() {
  subscribe('rows', drawWorks);
  subscribe('rows', drawCopyCitation);
  subscribe('collections', drawCollections);
  subscribe('detail', drawCiteMenu);
  subscribe('detail', drawNoteEditor);
  subscribe('detail', drawDetail);
  subscribe('files', drawAttachmentList);
  subscribe('panel', drawPanel);
  subscribe('busy', drawNoteStatus);
  subscribe('busy', drawWorks);
  subscribe('busy', drawCopyCitation);
  subscribe('busy', drawCollections);
  subscribe('busy', drawDetailBusy);
  subscribe('busy', drawBulk);
  subscribe('busy', drawFiling);
  subscribe('idle', flushNotes);
  subscribe('lists', drawBulk);
  subscribe('lists', drawFiling);
  subscribe('duplicates', drawDuplicates);
  subscribe('merged', drawMergedBySync);
}

let panes = [];
let paneWidth = -1;

function setUpPanes() {
  const module = window.Panes;
  if (!module || typeof module.resizable !== 'function') return;
  const w = document.documentElement.clientWidth;
  if (w === paneWidth) return;
  paneWidth = w;
  for (const pane of panes) {
    try {
      pane.destroy();
    } catch (error) {
      /* a gone handle needs nothing */
    }
  }
  panes = [];
  const make = (options) => {
    try {
      const pane = module.resizable(options);
      if (pane) panes.push(pane);
    } catch (error) {
      // Fixed widths still lay the window out.
    }
  };
  make({
    handle: $('rail-handle'),
    variable: '--pane-rail',
    key: 'cite.rail',
    min: 150,
    max: Math.max(150, Math.min(420, 0.28 * w)),
    initial: w <= 980 ? 165 : w <= 1200 ? 190 : 234,
  });
  make({
    handle: $('detail-handle'),
    variable: '--pane-detail',
    key: 'cite.detail',
    edge: 'end',
    min: Math.min(300, 0.3 * w),
    max: Math.max(300, Math.min(640, 0.42 * w)),
    initial: w <= 980 ? 300 : w <= 1200 ? 330 : Math.max(330, 0.31 * w),
  });
}

function wire() {
  // Unavailable controls only say why, before any other handler sees the click.
  document.addEventListener(
    'click',
    (event) => {
      const target =
        event.target instanceof Element ? event.target.closest('[data-unavailable]') : null;
      if (!target) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      say(target.getAttribute('data-unavailable'));
    },
    true,
  );

  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'k') {
      if (document.querySelector('dialog[open]')) return;
      event.preventDefault();
      $('filter').focus();
      $('filter').select();
    }
  });
  for (const button of document.querySelectorAll('dialog [data-close]')) {
    button.addEventListener('click', () => button.closest('dialog').close());
  }
  window.addEventListener('resize', setUpPanes);

  wireList();
  wireDetail();
  // Before the menus: the Delete key is the filing's unless a menu took it.
  wireFiling();
  wireEditing();
  wireDuplicates();
  wireFiles();
  wireSync();
  wireCitations();
  wireNotes();
  wireMenus();
  wireAccountPanel();
}

function start() {
  fillIcons(document);
  for (const element of document.querySelectorAll('[data-unavailable]')) markUnavailable(element);
  setUpPanes();
  subscribeViews();
  wire();
  const sort = parseSort(stored('cite.sort'));
  if (sort) state.sort = sort;
  applyLayout(stored('cite.view') === 'grid' ? 'grid' : 'list');
  const style = stored('cite.style');
  if (style) state.style = style;
  notify('rows', 'collections');
  showDetail(null);
  switchPanel('abstract');
  setInterval(() => syncNow(false), 120000);
  invoke('open_default_library')
    .then((info) => {
      libraryChanged(info);
      hearWindowNotices();
      return refresh();
    })
    .catch((error) => say('Could not open the library: ' + errorText(error)));
}

// The window's own sentence for the person, such as that this page was
// loaded again after its process ended. Asked for once the library is
// shown, so that the library's first drawing does not clear it.
function hearWindowNotices() {
  const events = window.__VESK__ && window.__VESK__.event;
  if (!events || typeof events.listen !== 'function') return;
  Promise.resolve(events.listen('notice', (event) => say(text(event.payload)))).catch(() => {});
}

document.addEventListener('DOMContentLoaded', start);
