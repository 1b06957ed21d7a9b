// Files of a reference (attaching, detaching, opening) and opening another
// library.
import { $, say, openDialog, closeDialog, onClosed, dialogStatus } from './elements.js';
import { state, invoke, errorText, workById, isTrashed } from './store.js';
import { fileName } from './words.js';
import { write, setBusy } from './changes.js';
import { libraryChanged, refresh } from './library.js';
import { saveDraftsBeforeSwitch } from './notes.js';
import { syncSoon } from './sync.js';

// The shown reference's files, when the list drawn is its own.
function shownFiles(id) {
  return state.files.id === id ? state.files.items : [];
}

function firstToOpen(files) {
  const available = files.filter((file) => file.available === true);
  return available.find((file) => file.media_type === 'application/pdf') || available[0] || null;
}

// Not a write: a file opens while a change is saved.
export function openFile(file) {
  const name = fileName(file, 'the file');
  return invoke('open_attachment', { attachment: file.id }).then(
    () => say('Opened ' + name + '.'),
    (error) => say('Could not open ' + name + ': ' + errorText(error)),
  );
}

export function attachFile(id) {
  const work = id ? workById(id) : null;
  if (!work || isTrashed(work) || state.busy) return Promise.resolve(false);
  return write(
    () => invoke('attach_file_dialog', { id }),
    (attached) => {
      say(attached ? 'Attached ' + fileName(attached, 'the file') + '.' : 'No file attached.');
    },
  );
}

export async function openAttachmentOf(id) {
  let files = shownFiles(id);
  if (files.length === 0) {
    try {
      const listed = await invoke('list_attachments', { id });
      files = Array.isArray(listed) ? listed : [];
    } catch (error) {
      say('Could not read the attached files: ' + errorText(error));
      return;
    }
  }
  const file = firstToOpen(files);
  if (!file) {
    say('The attached files are not on this device yet.');
    return;
  }
  await openFile(file);
}

function openShownPdf() {
  if (!state.detail) return;
  const pdf = shownFiles(state.detail.id).find(
    (file) => file.media_type === 'application/pdf' && file.available === true,
  );
  if (pdf) openFile(pdf);
}

export function askDetach(file) {
  if (state.busy) return;
  state.files.detaching = file;
  $('detach-note').textContent =
    'Remove “' +
    fileName(file, 'this file') +
    '” from this reference? The file itself stays in the library.';
  dialogStatus('detach-dialog').textContent = '';
  openDialog('detach-dialog');
  $('detach-dialog').querySelector('[data-close]').focus();
}

function detachFile() {
  const file = state.files.detaching;
  if (!file || state.busy) return Promise.resolve(false);
  const name = fileName(file, 'the file');
  return write(
    () => invoke('detach_attachment', { attachment: file.id }),
    () => {
      closeDialog('detach-dialog');
      say('Removed ' + name + ' from this reference. The file stays in the library.');
    },
  );
}

async function openLibrary() {
  if (state.busy) return;
  if (!(await saveDraftsBeforeSwitch()) || state.busy) return;
  setBusy(true);
  try {
    const info = await invoke('open_library_dialog');
    if (info) {
      libraryChanged(info);
      syncSoon(1500);
      await refresh();
    }
  } catch (error) {
    say('Could not open that library: ' + errorText(error));
  }
  setBusy(false);
}

export function wireFiles() {
  $('attach-file').addEventListener('click', () => {
    if (state.detail) attachFile(state.detail.id);
  });
  $('detail-pdf').addEventListener('click', openShownPdf);
  $('detach-confirm').addEventListener('click', detachFile);
  const detach = $('detach-dialog');
  // Escape would leave a removal half-reported while it is saved.
  detach.addEventListener('cancel', (event) => {
    if (state.busy) event.preventDefault();
  });
  onClosed(detach, () => {
    state.files.detaching = null;
  });
  $('btn-open').addEventListener('click', openLibrary);
}
