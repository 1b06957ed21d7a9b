// The open library: changing it and reading its three lists again.
import { $, say, closeDialog, afterNextFrame } from './elements.js';
import {
  state,
  answers,
  notify,
  invoke,
  errorText,
  setWindowTitle,
  visibleWorks,
  showDetail,
} from './store.js';
import { text } from './words.js';
import { prepareOrders } from './rows.js';
import { chooseSelection } from './list.js';
import { loadDuplicates } from './duplicates.js';
import { readAccountSync, syncSoon } from './sync.js';

export function libraryChanged(info) {
  const library = info || {};
  const name = text(library.name);
  state.library = text(library.id) || name || null;
  state.noteKey = null;
  answers.request.pass();
  answers.epoch.pass();
  state.selection = new Set();
  state.selected = null;
  state.works = [];
  state.trash = [];
  state.collections = [];
  state.view = 'all';
  state.query = '';
  state.type = 'all';
  $('filter').value = '';
  for (const id of ['filing-dialog', 'collection-dialog', 'bulk-dialog', 'detach-dialog'])
    closeDialog(id);
  state.files = { id: null, items: [], note: '', detaching: null };
  state.duplicates = undefined;
  state.duplicatesLoading = false;
  const label = $('library-name');
  label.textContent = name || 'No library open';
  label.title = name;
  setWindowTitle(name.trim() ? 'Zavo — ' + name : 'Zavo');
  notify('rows', 'collections');
  showDetail(null);
  say('');
  readAccountSync();
  syncSoon(1500);
}

// `duplicates`: 'shown' reads the pairs when their view is shown or they
// were never read; 'again' reads them whatever the view (an import or a sync
// may have brought new ones); 'skip' when the caller has started the read.
export function refresh({ duplicates = 'shown' } = {}) {
  const epoch = answers.epoch.take();
  return Promise.all([invoke('list_works'), invoke('list_collections'), invoke('list_trash')]).then(
    ([works, collections, trash]) => {
      if (!answers.epoch.holds(epoch)) return false;
      state.works = Array.isArray(works) ? works : [];
      state.collections = Array.isArray(collections) ? collections : [];
      state.trash = Array.isArray(trash) ? trash : [];
      const visible = new Set(visibleWorks().map((work) => work.id));
      chooseSelection(
        [...state.selection].filter((id) => visible.has(id)),
        false,
        true,
      );
      notify('collections', 'lists');
      prepareOrders(state.works);
      prepareOrders(state.trash);
      const read =
        duplicates === 'again' ||
        (duplicates === 'shown' && (state.view === 'duplicates' || state.duplicates === undefined));
      // Only for their count, the pairs are looked for once the list shows:
      // in a large library the search takes seconds.
      if (read && state.view !== 'duplicates' && state.duplicates === undefined) {
        afterNextFrame().then(loadDuplicates);
      } else if (read) loadDuplicates();
      else notify('duplicates');
      return true;
    },
    (error) => {
      if (!answers.epoch.holds(epoch)) return false;
      say('Could not read the library: ' + errorText(error));
      return false;
    },
  );
}
