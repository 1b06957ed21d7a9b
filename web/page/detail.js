// The detail pane: the shown reference, its filing controls, its record
// panels and its attached files.
import { $, node, icon, setText, liveButton, markUnavailable, say } from './elements.js';
import { state, answers, notify, invoke, errorText, workById, isTrashed } from './store.js';
import { text, kindLabel, fileSize, fileType, doiAddress, isAbsoluteWebAddress } from './words.js';
import { openFile, askDetach } from './files.js';

function openLink(address) {
  invoke('open_in_browser', { url: address }).catch((error) =>
    say('Could not open that link: ' + errorText(error)),
  );
}

function linkLine(label, address) {
  const line = node('p', 'detail-link');
  const link = node('a', null, label + address);
  link.href = address;
  link.rel = 'noreferrer';
  link.appendChild(icon('external'));
  link.addEventListener('click', (event) => {
    event.preventDefault();
    openLink(address);
  });
  line.appendChild(link);
  return line;
}

// The shown reference and the work row it belongs to, trashed or not.
function shownWork() {
  const detail = state.detail;
  const work = detail ? workById(detail.id) : null;
  return { detail, work, trashed: !!work && (detail.trashed === true || isTrashed(work)) };
}

export function drawDetail() {
  const detail = state.detail;
  const message = state.detailMessage;
  drawFilingState();
  drawAttachmentList();
  const metadata = $('metadata');
  metadata.replaceChildren();
  $('detail-kind').textContent = 'Reference';
  $('abstract-text').textContent = message || 'Choose a reference to read its abstract.';
  const body = $('detail');
  if (!detail) {
    body.replaceChildren(
      node('p', 'detail-empty', message || 'Choose a reference to see what it holds.'),
    );
    return;
  }
  const fields = detail.fields && typeof detail.fields === 'object' ? detail.fields : {};
  const parts = [];
  $('detail-kind').textContent = kindLabel(fields.type);
  parts.push(node('h2', 'detail-title', text(fields.title) || '(untitled)'));
  if (detail.trashed === true) parts.push(node('p', 'trash-note', 'In Trash'));
  if (text(fields.author)) parts.push(node('p', 'detail-authors', fields.author));
  const affiliations = node('button', 'affiliations', 'Author affiliations unavailable');
  affiliations.type = 'button';
  affiliations.setAttribute(
    'data-unavailable',
    'Author affiliations are not available yet. The library does not supply an author-to-institution mapping.',
  );
  markUnavailable(affiliations);
  parts.push(affiliations);
  if (text(fields['container-title']))
    parts.push(node('p', 'detail-container', fields['container-title']));
  const volume = text(fields.volume) + (text(fields.issue) ? '(' + text(fields.issue) + ')' : '');
  const publication = [text(fields.issued), volume, text(fields.page)].filter(Boolean).join(', ');
  if (publication) parts.push(node('p', 'detail-publication', publication));
  const doi = doiAddress(fields.DOI);
  if (doi && isAbsoluteWebAddress(doi)) parts.push(linkLine('DOI: ', doi));
  const url = text(fields.URL);
  if (url && isAbsoluteWebAddress(url)) parts.push(linkLine('URL: ', url));
  body.replaceChildren(...parts);

  $('abstract-text').textContent = text(fields.abstract) || 'This reference has no abstract.';
  const entries = [];
  for (const [name, value] of Object.entries(fields))
    entries.push(node('dt', null, name), node('dd', null, text(value)));
  for (const name of Array.isArray(detail.structured) ? detail.structured : []) {
    entries.push(
      node('dt', null, name),
      node('dd', 'structured', 'Structured field; this view cannot display its contents yet.'),
    );
  }
  metadata.replaceChildren(...entries);
}

export function drawFilingState() {
  const { work, trashed } = shownWork();
  const favourite = $('detail-favourite');
  favourite.disabled = !work || state.busy || trashed;
  const on = !!work && work.favourite === true;
  favourite.classList.toggle('is-on', on);
  favourite.setAttribute('aria-pressed', on ? 'true' : 'false');
  const favouriteTitle = trashed
    ? 'Restore this reference before changing its favourite status.'
    : on
      ? 'Remove favourite'
      : 'Favourite reference';
  favourite.title = favouriteTitle;
  favourite.setAttribute('aria-label', favouriteTitle);
  $('detail-actions').disabled = !work;
  $('detail-trash').hidden = !work || trashed;
  $('detail-restore').hidden = !work || !trashed;
  $('detail-purge').hidden = !work || !trashed;
  for (const id of ['detail-trash', 'detail-restore', 'detail-purge']) $(id).disabled = state.busy;
  for (const id of ['manage-tags', 'manage-tags-panel', 'add-tag'])
    $(id).disabled = !work || trashed || state.busy;

  const ids = work && Array.isArray(work.collections) ? work.collections : [];
  const tags = state.collections.filter((c) => c.kind === 'tag' && ids.includes(c.id));
  setText($('tags-count'), String(tags.length));
  setText($('notes-count'), work && work.has_note === true ? '1' : '0');
  for (const list of [$('detail-tag-list'), $('tag-panel-list')]) {
    if (tags.length === 0) {
      list.replaceChildren(
        node(
          'li',
          'tags-empty',
          work ? 'No tags on this reference.' : 'Choose a reference to see its tags.',
        ),
      );
    } else {
      list.replaceChildren(
        ...tags.map((tag) => node('li', 'tag-chip', text(tag.name) || '(unnamed)')),
      );
    }
  }
}

const PANELS = ['abstract', 'metadata', 'notes', 'tags'];

export function switchPanel(name) {
  if (!PANELS.includes(name)) return;
  state.panel = name;
  notify('panel');
}

export function drawPanel() {
  const name = state.panel;
  for (const panel of PANELS) {
    const tab = $('tab-' + panel);
    const shown = panel === name;
    $(panel + '-panel').hidden = !shown;
    tab.setAttribute('aria-selected', shown ? 'true' : 'false');
    tab.tabIndex = shown ? 0 : -1;
  }
  $('detail-notes').setAttribute('aria-pressed', name === 'notes' ? 'true' : 'false');
  $('detail-details').setAttribute('aria-pressed', name === 'notes' ? 'false' : 'true');
}

// ---- Attachments ---------------------------------------------------------

export function loadAttachments() {
  const id = state.selected;
  // A refresh while the detach dialog is open keeps the file it asks about.
  const detaching = state.files.id === id ? state.files.detaching : null;
  state.files = { id, items: [], note: '', detaching };
  const work = id ? workById(id) : null;
  if (!work || !(Number(work.attachments) > 0)) {
    notify('files');
    return Promise.resolve();
  }
  const request = answers.request.value;
  state.files.note = 'Loading files…';
  notify('files');
  return invoke('list_attachments', { id }).then(
    (items) => {
      if (!answers.request.holds(request)) return;
      state.files = { id, items: Array.isArray(items) ? items : [], note: '', detaching };
      notify('files');
    },
    (error) => {
      if (!answers.request.holds(request)) return;
      state.files = {
        id,
        items: [],
        note: 'Could not read the attached files: ' + errorText(error),
        detaching,
      };
      notify('files');
    },
  );
}

export function drawAttachmentList() {
  const { detail, work, trashed } = shownWork();
  const items = detail && state.files.id === detail.id ? state.files.items : [];
  setText($('attachment-count'), items.length ? String(items.length) : '');
  const attach = $('attach-file');
  attach.disabled = !work || trashed || state.busy;
  attach.title = trashed ? 'Restore this reference before attaching files.' : '';

  const pdf = items.find(
    (file) => file.media_type === 'application/pdf' && file.available === true,
  );
  const pdfTab = $('detail-pdf');
  pdfTab.disabled = !pdf;
  pdfTab.title = pdf
    ? 'Open ' + text(pdf.name)
    : work && work.has_pdf === true
      ? 'The PDF is not on this device yet.'
      : 'No PDF is attached to this reference.';

  const list = $('attachment-list');
  if (items.length === 0) {
    const line = !detail
      ? 'Choose a reference to see its files.'
      : state.files.id === detail.id && state.files.note
        ? state.files.note
        : 'No files attached.';
    list.replaceChildren(node('li', 'files-note', line));
    return;
  }
  list.replaceChildren(...items.map((file) => attachmentCard(file, trashed)));
}

function attachmentCard(file, trashed) {
  const card = node('li', 'attachment');
  const type = fileType(file);
  const name = text(file.name);
  card.appendChild(
    node('span', type === 'PDF' ? 'file-badge is-pdf' : 'file-badge', type.slice(0, 4)),
  );
  const about = node('div', 'file-about');
  about.appendChild(node('span', 'file-name', name || '(unnamed file)'));
  about.appendChild(
    node(
      'span',
      'file-line',
      type +
        ' · ' +
        fileSize(file.size) +
        (file.available === true ? '' : ' · Not on this device yet'),
    ),
  );
  card.appendChild(about);
  const actions = node('div', 'file-actions');
  if (file.available === true) {
    actions.appendChild(
      liveButton('external', 'Open ' + (name || 'file'), () => openFile(file), 'file-open', false),
    );
  }
  const detach = liveButton(
    null,
    'Remove ' + (name || 'file') + ' from this reference',
    () => askDetach(file),
    'file-detach',
    true,
  );
  detach.textContent = 'Detach';
  detach.disabled = state.busy || trashed;
  if (trashed) detach.title = 'Restore this reference before removing its files.';
  actions.appendChild(detach);
  card.appendChild(actions);
  return card;
}

// A change of busy: the controls with conditions of their own.
export function drawBusy() {
  drawFilingState();
  drawAttachmentList();
}

export function wireDetail() {
  $('detail-details').addEventListener('click', () => switchPanel('abstract'));
  $('detail-notes').addEventListener('click', () => {
    switchPanel('notes');
    $('note-editor').focus();
  });
  for (const name of PANELS) {
    const tab = $('tab-' + name);
    tab.addEventListener('click', () => switchPanel(name));
    tab.addEventListener('keydown', (event) => {
      const at = PANELS.indexOf(name);
      const to = { ArrowRight: (at + 1) % 4, ArrowLeft: (at + 3) % 4, Home: 0, End: 3 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      switchPanel(PANELS[to]);
      $('tab-' + PANELS[to]).focus();
    });
  }
}
