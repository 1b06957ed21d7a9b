// Citation styles, copying citations, exporting BibTeX and the imports.
import { $, node, say, openDialog, closeDialog, dialogStatus } from './elements.js';
import {
  state,
  Newest,
  invoke,
  errorText,
  remember,
  chosenVisibleIds,
  visibleIndex,
} from './store.js';
import { text, count } from './words.js';
import { setBusy } from './changes.js';
import { refresh } from './library.js';

// Where the styles come from; the credit link opens it in the browser.
const STYLE_SOURCE = {
  address: 'https://citationstyles.org/',
  name: 'the Citation Style Language site',
};
const NO_CITATION = 'No citation was returned for this reference.';
const NO_CLIPBOARD = 'The clipboard is not available in this window.';
const NOT_REFRESHED_AFTER =
  ' The library could not be refreshed. Select the current view to try again.';

export function drawCopyCitation() {
  $('copy-citation').disabled = ![...state.selection].some((id) => visibleIndex(id) >= 0);
}

export function drawCiteMenu() {
  for (const id of ['cite-button', 'copy-reference', 'copy-in-text'])
    $(id).disabled = !state.detail;
}

const styleReads = new Newest();

function styleStatus(message) {
  dialogStatus('style-dialog').textContent = message;
}

function loadStyles() {
  const request = styleReads.take();
  const list = $('style-list');
  $('style-use').disabled = true;
  $('style-reload').disabled = true;
  styleStatus('Loading styles…');
  return invoke('list_styles')
    .then(
      (styles) => {
        if (!styleReads.holds(request)) return;
        const rows = Array.isArray(styles) ? styles.filter((style) => style && text(style.id)) : [];
        list.replaceChildren(
          ...rows.map((style) => {
            const option = node('option', null, text(style.name) || text(style.id));
            option.value = text(style.id);
            return option;
          }),
        );
        const ids = rows.map((style) => text(style.id));
        // A stored style the list no longer offers is only replaced when the person says so.
        const choice = ids.includes(state.style)
          ? state.style
          : ids.includes('apa')
            ? 'apa'
            : ids[0];
        if (choice !== undefined) list.value = choice;
        $('style-use').disabled = rows.length === 0;
        styleStatus(rows.length === 0 ? 'No citation styles are available.' : '');
      },
      (error) => {
        if (!styleReads.holds(request)) return;
        list.replaceChildren();
        styleStatus('Could not load citation styles: ' + errorText(error));
      },
    )
    .finally(() => {
      if (styleReads.holds(request)) $('style-reload').disabled = false;
    });
}

function openStyleDialog() {
  if (state.busy) return;
  openDialog('style-dialog');
  loadStyles();
}

function useStyle(event) {
  event.preventDefault();
  const list = $('style-list');
  const option = list.selectedOptions[0];
  if ($('style-use').disabled || !option) return;
  state.style = option.value;
  $('citation-style').title = option.textContent;
  remember('cite.style', state.style);
  closeDialog('style-dialog');
}

function openStyleSource(event) {
  event.preventDefault();
  invoke('open_in_browser', { url: STYLE_SOURCE.address }).catch((error) => {
    const message = 'Could not open ' + STYLE_SOURCE.name + ': ' + errorText(error);
    styleStatus(message);
    say(message);
  });
}

function citationText(result, ids, inText) {
  const answer = result && typeof result === 'object' ? result : {};
  let value;
  if (inText) {
    const entry = Array.isArray(answer.entries)
      ? answer.entries.find((e) => e && e.id === ids[0])
      : null;
    value = entry ? entry.in_text : undefined;
  } else {
    value = answer.text;
  }
  if (typeof value !== 'string' || value === '') throw NO_CITATION;
  return value;
}

// The clipboard is asked within the click, with the citation still to come:
// a web view lets a page write only while it answers the person. A refused
// rich write is followed by the plain text alone.
function putOnClipboard(plain, html) {
  const board = navigator.clipboard;
  if (!board) return Promise.reject(NO_CLIPBOARD);
  if (typeof ClipboardItem === 'function' && typeof board.write === 'function') {
    let rich;
    try {
      const parts = {
        'text/plain': plain.then((value) => new Blob([value], { type: 'text/plain' })),
      };
      if (html) parts['text/html'] = html.then((value) => new Blob([value], { type: 'text/html' }));
      rich = Promise.resolve(board.write([new ClipboardItem(parts)]));
    } catch (error) {
      rich = Promise.reject(error);
    }
    return rich.catch(() => plain.then((value) => writePlain(board, value)));
  }
  return plain.then((value) => writePlain(board, value));
}

function writePlain(board, value) {
  if (typeof board.writeText !== 'function') return Promise.reject(NO_CLIPBOARD);
  return board.writeText(value);
}

// Copies the chosen visible references as reference list entries, or the
// shown one as an in-text citation.
export function copyCitation(inText) {
  if (state.busy) return Promise.resolve(false);
  // The shown reference is the one chosen to be shown, even while its details load.
  const shown = state.selected || (state.detail ? state.detail.id : null);
  const ids = inText ? (shown ? [shown] : []) : chosenVisibleIds();
  if (ids.length === 0) return Promise.resolve(false);
  closeDialog('cite-menu');
  setBusy(true);
  say('');
  const answer = invoke('format_citations', { ids, style: state.style });
  const plain = answer.then((result) => citationText(result, ids, inText));
  const html = inText
    ? null
    : answer.then((result) => {
        if (!result || typeof result.html !== 'string' || result.html === '') throw NO_CITATION;
        return result.html;
      });
  // The clipboard may give up on these before they settle.
  plain.catch(() => {});
  if (html) html.catch(() => {});
  return putOnClipboard(plain, html)
    .then(
      () => {
        say('Copied');
        return true;
      },
      (error) => {
        say('Could not copy citation: ' + errorText(error));
        return false;
      },
    )
    .finally(() => setBusy(false));
}

// ---- Export and imports ---------------------------------------------------

function drawExportMenu() {
  const button = $('export-bibtex');
  const none = chosenVisibleIds().length === 0;
  button.disabled = state.busy || none;
  button.title = state.busy
    ? 'Wait for the change in progress to finish.'
    : none
      ? 'Choose the references to export first.'
      : '';
}

// A titled list in a result dialog, left out when it has no lines.
function resultList(heading, lines) {
  const items = Array.isArray(lines) ? lines.map(text).filter(Boolean) : [];
  if (items.length === 0) return [];
  const list = node('ul', 'result-list');
  list.append(...items.map((line) => node('li', null, line)));
  return [node('h3', 'result-heading', heading), list];
}

function showResult(id, message, parts) {
  const dialog = $(id);
  dialog.querySelector('h2').textContent = message;
  dialog.querySelector('.dialog-body').replaceChildren(...parts);
  openDialog(id);
}

export async function exportBibtex() {
  const ids = chosenVisibleIds();
  if (state.busy || ids.length === 0) return false;
  closeDialog('export-menu');
  setBusy(true);
  say('');
  let done = false;
  try {
    const result = await invoke('export_bibtex_dialog', { ids });
    if (result === null || result === undefined) {
      say('Export cancelled.');
    } else {
      const written = Number(result.written) || 0;
      const message = written + (written === 1 ? ' reference exported.' : ' references exported.');
      say(message);
      showResult('export-result', message, resultList('Not included in the file', result.dropped));
      done = true;
    }
  } catch (error) {
    const message = 'Could not export: ' + errorText(error);
    say(message);
    if ($('bulk-dialog').open) dialogStatus('bulk-dialog').textContent = message;
  }
  setBusy(false);
  return done;
}

// Runs one import: null (the dialog cancelled) changes nothing, not even
// the status line; otherwise the lists, and the duplicate pairs that the
// import may have added, are read again before it is told.
async function runImport(command, describe, failure) {
  if (state.busy) return;
  // Busy disables the Import button; the focus goes back to it afterwards.
  const focused = document.activeElement;
  setBusy(true);
  try {
    const result = await invoke(command);
    if (result !== null && result !== undefined) {
      const refreshed = await refresh({ duplicates: 'again' });
      const message = describe(result);
      say(refreshed ? message : message + NOT_REFRESHED_AFTER);
    }
  } catch (error) {
    say(failure + errorText(error));
  }
  setBusy(false);
  const lost = !document.activeElement || document.activeElement === document.body;
  if (lost && focused && focused.isConnected && !document.querySelector('dialog[open]'))
    focused.focus();
}

function importBibtex() {
  return runImport(
    'import_bibtex_dialog',
    (added) => {
      const n = Number(added) || 0;
      return n + (n === 1 ? ' reference imported' : ' references imported');
    },
    'Could not import: ',
  );
}

function importZotero() {
  return runImport(
    'import_zotero_dialog',
    (result) => {
      const message =
        'Imported ' +
        count(Number(result.added) || 0, '1 reference', '{n} references') +
        ' and attached ' +
        count(Number(result.attached) || 0, '1 file', '{n} files') +
        '.';
      // A gap in hundreds of references is found only much later unless shown now.
      const parts = [
        ...resultList('Files not found in the export\u2019s files folder', result.missing),
        ...resultList('Problems', result.problems),
      ];
      if (parts.length > 0) showResult('zotero-result', message, parts);
      return message;
    },
    'Could not import the Zotero export: ',
  );
}

function openImportMenu() {
  if (state.busy) return;
  const menus = window.ContextMenu;
  const button = $('btn-import');
  if (!menus || typeof menus.open !== 'function') {
    importBibtex();
    return;
  }
  const box = button.getBoundingClientRect();
  menus.open(
    [
      { label: 'Import BibTeX file…', icon: 'fileImport', action: importBibtex },
      { label: 'Import Zotero export…', icon: 'folderOpen', action: importZotero },
    ],
    { x: box.left, y: box.bottom + 4, label: 'Import', returnFocus: button },
  );
}

export function wireCitations() {
  $('citation-style').addEventListener('click', openStyleDialog);
  $('style-form').addEventListener('submit', useStyle);
  // A list box does not submit its form on Enter by itself.
  $('style-list').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    $('style-form').requestSubmit($('style-use'));
  });
  $('style-reload').addEventListener('click', loadStyles);
  const credit = $('style-credit-link');
  credit.href = STYLE_SOURCE.address;
  credit.addEventListener('click', openStyleSource);
  $('copy-citation').addEventListener('click', () => copyCitation(false));
  $('cite-button').addEventListener('click', () => {
    if (state.detail) openDialog('cite-menu');
  });
  $('copy-reference').addEventListener('click', () => copyCitation(false));
  $('copy-in-text').addEventListener('click', () => copyCitation(true));
  $('citation-more').addEventListener('click', () => {
    drawExportMenu();
    openDialog('export-menu');
  });
  $('export-bibtex').addEventListener('click', exportBibtex);
  $('btn-import').addEventListener('click', openImportMenu);
}
