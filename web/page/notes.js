// The note of the shown reference: drafts that outlive the reference shown,
// saved when the editor is left, with Ctrl+S, or once the window is free.
import { $, say } from './elements.js';
import { state, invoke, errorText, workById, isTrashed } from './store.js';
import { text } from './words.js';
import { setBusy, whenIdle } from './changes.js';
import { refresh } from './library.js';
import { loadDuplicates } from './duplicates.js';

// Drafts by the JSON text of [library, work]; they outlive the reference
// shown, so a note typed and left is still saved when the window is free.
const noteDrafts = new Map();

const NOTE_IN_TRASH = 'Restore this reference before editing its note.';

function noteKeyOf(library, id) {
  return JSON.stringify([library, id]);
}

function shownDraft() {
  return state.noteKey ? noteDrafts.get(state.noteKey) || null : null;
}

function draftTrashed(draft) {
  const work = workById(draft.id);
  return (
    !work ||
    isTrashed(work) ||
    (!!state.detail && state.detail.id === draft.id && state.detail.trashed === true)
  );
}

// Puts the draft's text in the editor, keeping its caret where it was.
function showDraftText(editor, value) {
  if (editor.value === value) return;
  const focused = document.activeElement === editor;
  const { selectionStart: start, selectionEnd: end } = editor;
  editor.value = value;
  if (focused) editor.setSelectionRange(Math.min(start, value.length), Math.min(end, value.length));
}

// Drawn with every drawing of the detail pane.
export function drawNoteEditor() {
  const detail = state.detail;
  const editor = $('note-editor');
  const current = shownDraft();
  // The detail of the shown reference being read again: the editor stays as it is.
  if (!detail && current && state.selected === current.id && state.library === current.library) {
    drawNoteStatus();
    return;
  }
  const key = detail ? noteKeyOf(state.library, detail.id) : null;
  if (current && state.noteKey !== key) saveNote(current);
  state.noteKey = key;
  if (!detail) {
    showDraftText(editor, '');
    editor.disabled = true;
    drawNoteStatus();
    return;
  }
  const note = text(detail.note);
  let draft = noteDrafts.get(key);
  if (!draft) {
    draft = {
      library: state.library,
      id: detail.id,
      text: note,
      saved: note,
      dirty: false,
      pending: false,
      saving: false,
      error: '',
      notice: '',
    };
    noteDrafts.set(key, draft);
  } else if (!draft.dirty && !draft.saving) {
    draft.text = note;
    draft.saved = note;
  }
  const trashed = draftTrashed(draft);
  if (trashed) draft.notice = NOTE_IN_TRASH;
  else if (draft.notice === NOTE_IN_TRASH) draft.notice = '';
  showDraftText(editor, draft.text);
  editor.disabled = trashed;
  drawNoteStatus();
}

export function drawNoteStatus() {
  const draft = shownDraft();
  const line = !draft
    ? 'Choose one reference to read or edit its note.'
    : draft.error
      ? draft.error
      : draft.saving
        ? 'Saving…'
        : draft.dirty
          ? 'Unsaved changes'
          : draft.notice
            ? draft.notice
            : 'Saves when you leave the editor, or with Ctrl+S / Command+S.';
  $('note-status').textContent = line;
  $('note-save').disabled =
    !draft || !draft.dirty || draft.saving || state.busy || draftTrashed(draft);
}

function savableDraft(draft) {
  return draft.dirty && draft.library === state.library && !draftTrashed(draft);
}

// Saves a dirty draft, or marks it to be saved once the window is free.
// Answers false when it failed or has to wait.
async function saveNote(draft) {
  if (!draft || !savableDraft(draft)) return true;
  if (state.busy || draft.saving) {
    draft.pending = true;
    drawNoteStatus();
    return false;
  }
  const editor = $('note-editor');
  const hadFocus = shownDraft() === draft && document.activeElement === editor;
  const caret = [editor.selectionStart, editor.selectionEnd, editor.selectionDirection];
  const sent = draft.text;
  let saved = false;
  draft.saving = true;
  draft.pending = false;
  draft.error = '';
  draft.notice = '';
  setBusy(true);
  try {
    // A note of blanks only is no note.
    await invoke('set_note', { id: draft.id, note: sent.trim() === '' ? '' : sent });
    draft.saved = sent;
    draft.dirty = draft.text !== sent;
    // Typed on during the save: that text is saved next.
    draft.pending = draft.dirty;
    draft.saving = false;
    saved = true;
    const refreshed = await refresh();
    draft.notice = refreshed ? 'Saved' : 'Saved, but the library could not be refreshed.';
  } catch (error) {
    draft.saving = false;
    draft.pending = false;
    draft.error = 'Could not save the note: ' + errorText(error);
    say(draft.error);
  }
  // The focus lost only to the redraw comes back with its selection.
  if (
    hadFocus &&
    shownDraft() === draft &&
    !editor.disabled &&
    (document.activeElement === document.body || document.activeElement === null)
  ) {
    editor.focus();
    editor.setSelectionRange(caret[0], caret[1], caret[2]);
  }
  setBusy(false);
  return saved;
}

// A draft is never saved into another library, so the open library's drafts
// are saved before another takes its place. Answers false, the failure on
// the status line, when one could not be saved: the switch then waits.
export async function saveDraftsBeforeSwitch() {
  for (;;) {
    while (state.busy) await whenIdle();
    const draft = [...noteDrafts.values()].find(savableDraft);
    if (!draft) return true;
    if (!(await saveNote(draft))) return false;
  }
}

// The folder shown took on the account's library under another id: its
// drafts move to that id, so they stay its own.
export function takeOnLibraryId(id) {
  const old = state.library;
  if (!id || id === old) return;
  const shown = shownDraft();
  state.library = id;
  for (const [key, draft] of [...noteDrafts]) {
    if (draft.library !== old) continue;
    noteDrafts.delete(key);
    draft.library = id;
    const there = noteDrafts.get(noteKeyOf(id, draft.id));
    if (!there || !there.dirty || draft.dirty) noteDrafts.set(noteKeyOf(id, draft.id), draft);
  }
  if (shown) state.noteKey = noteKeyOf(id, shown.id);
  // A read of the duplicates under the old id would be dropped when it answers.
  if (state.duplicatesLoading) loadDuplicates();
}

// When busy ends: the first draft waiting for the window is saved.
export function flushNotes() {
  if (state.busy) return;
  for (const draft of noteDrafts.values()) {
    if (draft.pending && savableDraft(draft)) {
      saveNote(draft);
      return;
    }
  }
}

export function wireNotes() {
  const editor = $('note-editor');
  editor.addEventListener('input', () => {
    const draft = shownDraft();
    if (!draft) return;
    draft.text = editor.value;
    draft.dirty = draft.text !== draft.saved;
    draft.error = '';
    draft.notice = '';
    drawNoteStatus();
  });
  editor.addEventListener('blur', () => saveNote(shownDraft()));
  editor.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== 's')
      return;
    event.preventDefault();
    saveNote(shownDraft());
  });
  $('note-save').addEventListener('click', () => saveNote(shownDraft()));
}
