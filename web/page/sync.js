// Sync scheduling, what a sync reports, and the account panel's switches.
import { $, node, say, openDialog, closeDialog } from './elements.js';
import { state, Newest, invoke, errorText } from './store.js';
import { text, count, librarySize, describeSync } from './words.js';
import { libraryChanged, refresh } from './library.js';
import { rememberMerges } from './duplicates.js';
import { takeOnLibraryId, saveDraftsBeforeSwitch } from './notes.js';

const STAYS_HERE = 'This library stays on this computer.';

// At most one sync_now is outstanding; requests while it runs become one
// more sync after it.
const cloud = { running: false, again: false, soon: null };

export function syncSoon(delay = 4000) {
  clearTimeout(cloud.soon);
  cloud.soon = setTimeout(() => {
    cloud.soon = null;
    syncNow(false);
  }, delay);
}

function setSyncDot(kind, sentence) {
  const button = $('btn-sync');
  button.dataset.sync = kind;
  button.title = sentence;
  button.setAttribute('aria-description', sentence);
}

// Takes on what a sync of `library` decided by itself (a library opened
// meanwhile keeps its id); answers whether the lists must be read again.
function takeOnReport(report, library) {
  const adopted = report.adopted && typeof report.adopted === 'object' ? report.adopted : null;
  if (adopted) {
    if (state.library === library) takeOnLibraryId(text(adopted.id));
    say(
      'This computer is now on ' +
        (text(adopted.name) || 'your library') +
        ', the library in your account.',
    );
  }
  if (Array.isArray(report.choices) && report.choices.length > 0) openLibraryChoice(report.choices);
  const merged = Array.isArray(report.merged) ? report.merged : [];
  if (merged.length > 0) {
    rememberMerges(merged);
    say(
      count(
        merged.length,
        'One duplicate merged while syncing. See Duplicates to split it again.',
        '{n} duplicates merged while syncing. See Duplicates to split them again.',
      ),
    );
  }
  const moved =
    Number(report.received) > 0 || Number(report.files_received) > 0 || merged.length > 0;
  return !!adopted || moved;
}

export async function syncNow(manual) {
  if (!state.library) return;
  if (cloud.running) {
    cloud.again = true;
    return;
  }
  cloud.running = true;
  const library = state.library;
  setSyncDot('busy', 'Syncing this library…');
  let reread = false;
  try {
    const report = (await invoke('sync_now')) || {};
    const sentence = describeSync(report);
    setSyncDot(
      report.signed_in !== true ? 'offline' : report.ok === true ? 'ok' : 'error',
      sentence,
    );
    if (manual || (report.signed_in === true && report.ok !== true)) say(sentence);
    // While a change is saved, its own refresh shows what the sync brought.
    reread = takeOnReport(report, library) && !state.busy;
  } catch (error) {
    const sentence = 'Could not sync: ' + errorText(error);
    setSyncDot('error', sentence);
    if (manual) say(sentence);
  }
  // The sync ended with its answer, as its dot says: Sync pressed while the
  // lists are read again starts the next one at once.
  cloud.running = false;
  if (cloud.again) {
    cloud.again = false;
    syncSoon(4000);
  }
  // What the sync brought may pair with works here: the pairs are read again too.
  if (reread) await refresh({ duplicates: 'again' });
}

function openLibraryChoice(choices) {
  const dialog = $('library-dialog');
  if (dialog.open) return;
  $('library-note').textContent = count(
    choices.length,
    'Your account keeps a library this computer has not seen. References written here so far join it.',
    'Your account keeps {n} libraries. Pick the one this computer is a copy of; references written here so far join it.',
  );
  const buttons = choices
    .filter((c) => c && typeof c === 'object')
    .map((choice) => {
      const button = node('button', 'library-choice');
      button.type = 'button';
      button.append(
        node('span', 'library-choice-name', text(choice.name) || 'Library'),
        node('span', 'library-choice-size', librarySize(choice.bytes)),
      );
      button.addEventListener('click', () => useLibrary(text(choice.id)));
      return button;
    });
  $('library-choices').replaceChildren(...buttons);
  openDialog('library-dialog');
  if (buttons.length > 0) buttons[0].focus();
}

async function useLibrary(id) {
  closeDialog('library-dialog');
  if (!(await saveDraftsBeforeSwitch())) return;
  let info;
  try {
    info = await invoke('use_library', { id });
  } catch (error) {
    say('Could not use that library: ' + errorText(error));
    return;
  }
  libraryChanged(info);
  // The manual sync below stands for the one the library change asked for.
  clearTimeout(cloud.soon);
  cloud.soon = null;
  await refresh();
  await syncNow(true);
}

async function keepLibraryHere() {
  closeDialog('library-dialog');
  try {
    await invoke('set_library_syncs', { on: false });
  } catch (error) {
    say('Could not keep it here: ' + errorText(error));
    return;
  }
  setSyncDot('offline', STAYS_HERE);
  say(STAYS_HERE + ' Turn sync on again from the account panel.');
  readAccountSync();
}

// Only the newest read of the account switch draws.
const accountSyncReads = new Newest();

function drawAccountSync(on) {
  $('account-sync-row').hidden = false;
  $('account-sync').checked = on;
  $('account-sync-note').hidden = on;
}

export function readAccountSync() {
  if (!state.library) return Promise.resolve();
  const mine = accountSyncReads.take();
  return invoke('library_syncs').then(
    (on) => {
      if (accountSyncReads.holds(mine)) drawAccountSync(on === true);
    },
    () => {
      if (accountSyncReads.holds(mine)) $('account-sync-row').hidden = true;
    },
  );
}

async function changeAccountSync() {
  const box = $('account-sync');
  const on = box.checked;
  accountSyncReads.pass();
  box.disabled = true;
  try {
    await invoke('set_library_syncs', { on });
    drawAccountSync(on);
  } catch (error) {
    box.checked = !on;
    say('Could not change that: ' + errorText(error));
    return;
  } finally {
    box.disabled = false;
  }
  if (on) syncNow(true);
  else setSyncDot('offline', STAYS_HERE);
}

function readConnectionAtLogin() {
  const box = $('connection-at-login');
  return invoke('connection_at_login').then(
    (on) => {
      box.checked = on === true;
      box.disabled = false;
    },
    () => {
      box.disabled = true;
    },
  );
}

async function changeConnectionAtLogin() {
  const box = $('connection-at-login');
  const wanted = box.checked;
  box.disabled = true;
  try {
    const on = (await invoke('set_connection_at_login', { on: wanted })) === true;
    box.checked = on;
    say(
      on
        ? 'Word and Writer can now reach your library after Zavo closes.'
        : 'The connection will no longer start when you sign in. It stops when you sign out.',
    );
  } catch (error) {
    box.checked = !wanted;
    say('Could not change that: ' + errorText(error));
  } finally {
    box.disabled = false;
  }
}

function readWriterButton() {
  const button = $('install-writer');
  return invoke('writer_extension_installed').then(
    (installed) => {
      button.hidden = installed !== true && installed !== false;
      button.textContent =
        installed === true
          ? 'Update VeskCite in LibreOffice Writer'
          : 'Add VeskCite to LibreOffice Writer';
    },
    () => {
      button.hidden = true;
    },
  );
}

async function installWriter() {
  const button = $('install-writer');
  const note = $('install-writer-note');
  if (button.disabled) return;
  button.disabled = true;
  note.hidden = false;
  note.textContent = 'Adding it to LibreOffice...';
  try {
    note.textContent = text(await invoke('install_writer_extension'));
  } catch (error) {
    note.textContent = errorText(error);
  }
  button.disabled = false;
  await readWriterButton();
}

export function wireSync() {
  $('btn-sync').addEventListener('click', () => syncNow(true));
  document.addEventListener('cite-account-changed', () => syncSoon(500));
}

export function wireAccountPanel() {
  $('library-keep-here').addEventListener('click', keepLibraryHere);
  $('account-sync').addEventListener('change', changeAccountSync);
  $('connection-at-login').addEventListener('change', changeConnectionAtLogin);
  $('install-writer').addEventListener('click', installWriter);
  $('account-avatar').addEventListener('click', () => {
    readAccountSync();
    readConnectionAtLogin();
    readWriterButton();
  });
  document.addEventListener('cite-account-changed', readAccountSync);
  readConnectionAtLogin();
  readWriterButton();
}
