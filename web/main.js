'use strict';
// The library window: one function that owns the window's state and draws the
// open library. Library values only ever enter the page as text.
(() => {
  const NEEDS_APP = 'This needs the desktop application.';

  const state = {
    works: [],
    trash: [],
    collections: [],
    selection: new Set(),
    selected: null,
    detail: undefined,
    library: null,
    view: 'all',
    type: 'all',
    query: '',
    sort: { field: 'library', direction: 'asc' },
    layout: 'list',
    style: 'apa',
    request: 0,
    epoch: 0,
    busy: false,
    noteKey: null,
    filing: null,
    createKind: 'collection',
    editCollection: null,
    duplicates: undefined,
    duplicatesLoading: undefined,
    mergedBySync: undefined,
    files: { id: null, items: [], note: '', detaching: null },
  };

  const $ = (id) => document.getElementById(id);

  // ---- Backend and storage -------------------------------------------------

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // Every call answers a promise; a page opened outside the program rejects
  // each with one sentence instead of throwing.
  function invoke(name, args) {
    const api = window.__VESK__;
    const core = api && api.core;
    if (!core || typeof core.invoke !== 'function') return Promise.reject(NEEDS_APP);
    try {
      return Promise.resolve(core.invoke(name, args === undefined ? {} : args));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  }

  function currentWindow() {
    try {
      const win = window.__VESK__ && window.__VESK__.window;
      return win && typeof win.getCurrentWindow === 'function' ? win.getCurrentWindow() : null;
    } catch (error) {
      return null;
    }
  }

  function setWindowTitle(title) {
    const win = currentWindow();
    if (!win || typeof win.setTitle !== 'function') return;
    try {
      Promise.resolve(win.setTitle(title)).catch(() => {});
    } catch (error) {
      // The title is decoration; the window works without it.
    }
  }

  function stored(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function store(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (error) {
      // Without storage the preference lasts for this window only.
    }
  }

  // ---- Words ---------------------------------------------------------------

  const KIND_LABELS = {
    'article-journal': 'Journal Article',
    book: 'Book',
    report: 'Report',
    webpage: 'Web Page',
    paper: 'Paper',
    'paper-conference': 'Conference Paper',
    thesis: 'Thesis',
  };

  const TYPE_GROUPS = {
    papers: ['article-journal', 'article', 'paper-conference', 'article-magazine', 'article-newspaper'],
    books: ['book', 'chapter'],
    reports: ['report', 'thesis'],
    web: ['webpage', 'post-weblog'],
  };
  const GROUPED_KINDS = new Set(Object.values(TYPE_GROUPS).flat());

  const VIEW_NAMES = {
    all: 'All Items',
    recent: 'Recently Added',
    'recent-read': 'Recently Read',
    'unread-pdfs': 'Unread PDFs',
    favourites: 'Favourites',
    trash: 'Trash',
    duplicates: 'Duplicates',
  };

  const SORT_FIELDS = { library: 'Library order', title: 'Title', author: 'Authors', year: 'Year', read: 'Status' };
  const SORT_DIRECTIONS = ['asc', 'desc'];

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function kindLabel(kind) {
    const k = text(kind);
    if (!k) return 'Reference';
    return Object.prototype.hasOwnProperty.call(KIND_LABELS, k) ? KIND_LABELS[k] : k;
  }

  // The first text for one, else the second with {n} standing for the number.
  function count(n, one, many) {
    return n === 1 ? one : many.split('{n}').join(String(n));
  }

  function fileSize(size) {
    let value = Number(size);
    if (!Number.isFinite(value) || value < 1024) return (Number.isFinite(value) && value > 0 ? Math.floor(value) : 0) + ' B';
    const units = ['KB', 'MB', 'GB', 'TB'];
    let unit = -1;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const shown = value < 10 ? (Math.round(value * 10) / 10).toString() : Math.round(value).toString();
    return shown + ' ' + units[unit];
  }

  function fileType(file) {
    if (file.media_type === 'application/pdf') return 'PDF';
    const name = text(file.name);
    const dot = name.lastIndexOf('.');
    const ending = dot >= 0 ? name.slice(dot + 1) : '';
    return /^[A-Za-z0-9]{1,8}$/.test(ending) ? ending.toUpperCase() : 'File';
  }

  function viewName(view) {
    if (Object.prototype.hasOwnProperty.call(VIEW_NAMES, view)) return VIEW_NAMES[view];
    const collection = collectionOfView(view);
    return collection ? text(collection.name) || '(unnamed)' : 'Collection';
  }

  function collectionOfView(view) {
    if (!view.startsWith('collection:')) return null;
    const id = view.slice('collection:'.length);
    return state.collections.find((c) => c.id === id) || null;
  }

  function workLabel(work) {
    return text(work.title) || 'reference';
  }

  // ---- Elements ------------------------------------------------------------

  function node(tag, className, content) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (content !== undefined && content !== null) element.textContent = String(content);
    return element;
  }

  // The page's own drawings, 24 by 24, stroked in the text colour.
  const ICONS = {
    search: ['M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M15.5 15.5L20 20'],
    plus: ['M12 5v14', 'M5 12h14'],
    import: ['M12 3v12', 'M7 10l5 5l5-5', 'M4 19h16'],
    sync: ['M4 12a8 8 0 0 1 13.7-5.6L20 8', 'M20 4v4h-4', 'M20 12a8 8 0 0 1-13.7 5.6L4 16', 'M4 20v-4h4'],
    folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
    home: ['M4 11l8-7l8 7', 'M6 9.5V20h12V9.5', 'M10 20v-5h4v5'],
    clock: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 7v5l3 2'],
    star: ['M12 3.5l2.6 5.3l5.9.9l-4.2 4.1l1 5.8L12 16.8l-5.3 2.8l1-5.8l-4.2-4.1l5.9-.9z'],
    trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
    restore: ['M4 12a8 8 0 1 0 2.3-5.7', 'M4 4v4h4'],
    people: ['M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7z', 'M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6', 'M16 4.5a3.2 3.2 0 0 1 0 6.2', 'M18 14.5c1.8.8 3 2.9 3 5.5'],
    box: ['M3 7l9-4l9 4v10l-9 4l-9-4z', 'M3 7l9 4l9-4', 'M12 11v10'],
    tag: ['M3 12V4h8l10 10l-8 8z', 'M7.5 8.5h.01'],
    file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 12h6', 'M9 16h6'],
    book: ['M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z', 'M5 17a3 3 0 0 1 3-3h10'],
    link: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
    more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
    chevron: ['M9 6l6 6l-6 6'],
    list: ['M8 6h12', 'M8 12h12', 'M8 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
    grid: ['M4 4h7v7H4z', 'M13 4h7v7h-7z', 'M4 13h7v7H4z', 'M13 13h7v7h-7z'],
    grip: ['M9 6h.01', 'M15 6h.01', 'M9 12h.01', 'M15 12h.01', 'M9 18h.01', 'M15 18h.01'],
    external: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
    copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
    quote: ['M9 7H6a2 2 0 0 0-2 2v3h5v5H4', 'M20 7h-3a2 2 0 0 0-2 2v3h5v5h-5'],
  };

  function icon(name) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '20');
    svg.setAttribute('height', '20');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.7');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.classList.add('icon');
    for (const d of ICONS[name] || ICONS.file) {
      const path = document.createElementNS(ns, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    return svg;
  }

  function fillIcons(root) {
    for (const slot of root.querySelectorAll('[data-icon]')) {
      slot.replaceChildren(icon(slot.dataset.icon));
    }
  }

  function markUnavailable(element) {
    const reason = element.getAttribute('data-unavailable');
    element.setAttribute('aria-disabled', 'true');
    element.setAttribute('aria-description', reason);
    element.title = reason;
  }

  // A button inside a row or card: its own click never reaches the row.
  function liveButton(iconName, label, action, className, writes) {
    const button = node('button', className);
    button.type = 'button';
    button.setAttribute('aria-label', label);
    button.title = label;
    if (iconName) button.appendChild(icon(iconName));
    if (writes) {
      button.setAttribute('data-write', '');
      button.disabled = state.busy;
    }
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (action) action(event);
    });
    return button;
  }

  function say(message) {
    const status = $('status');
    status.textContent = text(message);
    status.hidden = !message;
  }

  function isAbsoluteWebAddress(candidate) {
    try {
      const address = new URL(candidate);
      return address.protocol === 'http:' || address.protocol === 'https:';
    } catch (error) {
      return false;
    }
  }

  // ---- Views, filters and sort --------------------------------------------

  function workById(id) {
    return state.works.find((w) => w.id === id) || state.trash.find((w) => w.id === id) || null;
  }

  function isTrashed(work) {
    return !!work && state.trash.some((w) => w.id === work.id);
  }

  function keptByView(work) {
    switch (state.view) {
      case 'favourites': return work.favourite === true;
      case 'recent-read': return work.read === true;
      case 'unread-pdfs': return work.has_pdf === true && work.read !== true;
      default:
        if (state.view.startsWith('collection:')) {
          const id = state.view.slice('collection:'.length);
          return Array.isArray(work.collections) && work.collections.includes(id);
        }
        return true;
    }
  }

  function keptByType(work) {
    if (state.type === 'all') return true;
    const kind = text(work.kind);
    if (state.type.startsWith('kind:')) return kind === state.type.slice('kind:'.length);
    const group = TYPE_GROUPS[state.type];
    return !!group && group.includes(kind);
  }

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  function byTextDescending(field) {
    return (a, b) => {
      const x = text(a[field]);
      const y = text(b[field]);
      return x < y ? 1 : x > y ? -1 : 0;
    };
  }

  function sortRows(rows) {
    const { field, direction } = state.sort;
    if (field === 'library') {
      if (state.view === 'recent') return rows.sort(byTextDescending('added'));
      if (state.view === 'recent-read') return rows.sort(byTextDescending('read_at'));
      return rows;
    }
    const sign = direction === 'desc' ? -1 : 1;
    if (field === 'read') return rows.sort((a, b) => sign * ((a.read === true ? 1 : 0) - (b.read === true ? 1 : 0)));
    // Each key is read once, not once per comparison.
    const keyed = rows.map((work, index) => ({ work, index, key: text(work[field]) }));
    keyed.sort((a, b) => sign * collator.compare(a.key, b.key) || a.index - b.index);
    return keyed.map((entry) => entry.work);
  }

  function visibleWorks() {
    if (state.view === 'duplicates') return [];
    const source = state.view === 'trash' ? state.trash : state.works;
    const rows = sortRows(source.filter((work) => keptByView(work) && keptByType(work)));
    const query = state.query.trim().toLowerCase();
    if (!query) return rows;
    return rows.filter((work) =>
      text(work.title).toLowerCase().includes(query) ||
      text(work.author).toLowerCase().includes(query) ||
      text(work.year).toLowerCase().includes(query));
  }

  function validSort(value) {
    return !!value && typeof value === 'object' &&
      Object.prototype.hasOwnProperty.call(SORT_FIELDS, value.field) &&
      SORT_DIRECTIONS.includes(value.direction);
  }

  function storedSort() {
    const raw = stored('cite.sort');
    if (raw === null) return null;
    try {
      const value = JSON.parse(raw);
      return validSort(value) ? { field: value.field, direction: value.direction } : null;
    } catch (error) {
      return null;
    }
  }

  function setSort(sort) {
    if (!validSort(sort)) return;
    state.sort = { field: sort.field, direction: sort.direction };
    store('cite.sort', JSON.stringify(state.sort));
    drawWorks();
  }

  function sortLabel() {
    const { field, direction } = state.sort;
    if (field === 'library') {
      if (state.view === 'recent') return 'Newest added';
      if (state.view === 'recent-read') return 'Newest read';
      return 'Library order';
    }
    return SORT_FIELDS[field] + (direction === 'desc' ? ' ↓' : ' ↑');
  }

  // ---- Drawing the rows ----------------------------------------------------

  function rowName(work) {
    return [text(work.title) || '(untitled)', text(work.author), text(work.year)].filter(Boolean).join(', ');
  }

  function typeCell(work) {
    const cell = node('td', 'col-type');
    const label = kindLabel(work.kind);
    if (work.has_pdf === true) {
      const badge = node('span', 'pdf-badge', 'PDF');
      badge.title = label;
      cell.appendChild(badge);
    } else {
      const holder = node('span', 'kind-icon');
      holder.title = label;
      holder.appendChild(icon(work.kind === 'webpage' ? 'link' : work.kind === 'book' ? 'book' : 'file'));
      cell.appendChild(holder);
    }
    return cell;
  }

  function workRow(work, trashed) {
    const chosen = state.selection.has(work.id);
    const title = workLabel(work);
    const row = node('tr', chosen ? 'work is-active' : 'work');
    row.dataset.id = work.id;
    row.tabIndex = -1;
    row.setAttribute('aria-selected', chosen ? 'true' : 'false');
    row.setAttribute('aria-label', rowName(work));

    const checkCell = node('td', 'col-check');
    const check = node('input', 'row-check');
    check.type = 'checkbox';
    check.checked = chosen;
    check.setAttribute('aria-label', 'Select ' + title);
    check.setAttribute('data-focus', work.id + ':select');
    checkCell.appendChild(check);

    const pill = liveButton(null, 'Mark ' + title + (work.read === true ? ' unread' : ' read'),
      () => rowActions.toggleRead(work), work.read === true ? 'status-pill is-read' : 'status-pill', true);
    pill.textContent = work.read === true ? 'Read' : 'Unread';
    pill.setAttribute('aria-pressed', work.read === true ? 'true' : 'false');
    pill.setAttribute('data-focus', work.id + ':read');
    const star = liveButton('star', (work.favourite === true ? 'Remove favourite: ' : 'Favourite: ') + title,
      () => rowActions.toggleFavourite(work), work.favourite === true ? 'star-button is-on' : 'star-button', true);
    star.setAttribute('aria-pressed', work.favourite === true ? 'true' : 'false');
    star.setAttribute('data-focus', work.id + ':favourite');
    if (trashed) {
      pill.disabled = true;
      pill.title = 'Restore this reference before changing its reading status.';
      star.disabled = true;
      star.title = 'Restore this reference before changing its favourite status.';
    }
    const more = liveButton('more', 'Actions for ' + title, (event) => rowActions.open(work, event), 'row-more', false);

    const cells = [
      checkCell,
      typeCell(work),
      node('td', 'col-title', text(work.title) || '(untitled)'),
      node('td', 'col-author', text(work.author) || 'No author'),
      node('td', 'col-year', text(work.year) || 'No date'),
      node('td', 'col-status'),
      node('td', 'col-star'),
      node('td', 'col-more'),
    ];
    cells[5].appendChild(pill);
    cells[6].appendChild(star);
    cells[7].appendChild(more);
    row.append(...cells);
    if (state.layout === 'grid') gridRoles(row, 'gridcell');
    return row;
  }

  const rowActions = {
    toggleRead(work) {
      return write(() => invoke('set_read', { id: work.id, read: work.read !== true }));
    },
    toggleFavourite(work) {
      return write(() => invoke('set_favourite', { id: work.id, favourite: work.favourite !== true }));
    },
    open(work) { openFiling(work.id); },
  };

  function gridRoles(row, cellRole) {
    row.setAttribute('role', 'row');
    for (const cell of row.children) cell.setAttribute('role', cellRole);
  }

  function emptyText(shown) {
    if (shown > 0) return '';
    if (state.query.trim()) return 'No references match your search in this view.';
    if (state.type !== 'all') return 'No references of this type in this view.';
    if (state.view === 'recent-read') return 'No read references in this view.';
    if (state.view === 'unread-pdfs') return 'No unread references with a PDF in this view.';
    if (state.view === 'trash') return 'Trash is empty.';
    if (state.view === 'favourites') return 'No favourite references yet.';
    if (state.view.startsWith('collection:')) return 'This collection has no references yet. Use a reference’s actions to add it.';
    return 'This library has no references yet. Import a BibTeX file to start it.';
  }

  // A long list is drawn in parts: the rows up to the chosen one (at least
  // FIRST_ROWS) at once, the rest in later tasks, so that a keystroke in the
  // search box never waits for ten thousand rows. A new drawing drops the rest
  // of the old one.
  const FIRST_ROWS = 150;
  const MORE_ROWS = 300;
  let rowsLeft = null;
  const rowsChannel = new MessageChannel();
  rowsChannel.port1.onmessage = drawMoreRows;

  function rowsFragment(rows, from, to) {
    const fragment = document.createDocumentFragment();
    const trashedView = state.view === 'trash';
    const trash = new Set(state.trash.map((work) => work.id));
    for (let i = from; i < to; i += 1) fragment.appendChild(workRow(rows[i], trashedView || trash.has(rows[i].id)));
    return fragment;
  }

  function appendRows(body, rows, from, to) {
    body.appendChild(rowsFragment(rows, from, to));
  }

  // How many of the drawn rows reach into the visible part of the list: rows
  // lie top to bottom, so the first one below the visible part is searched.
  function rowsReachingScreen(body, scroller) {
    const drawn = body.children;
    if (drawn.length === 0) return 0;
    const bottom = scroller.getBoundingClientRect().bottom;
    let low = 0;
    let high = drawn.length - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (drawn[middle].getBoundingClientRect().top >= bottom) high = middle;
      else low = middle + 1;
    }
    return low + 1;
  }

  function drawMoreRows() {
    if (!rowsLeft) return;
    const { rows, next } = rowsLeft;
    const to = Math.min(rows.length, next + MORE_ROWS);
    appendRows($('works'), rows, next, to);
    rowsLeft = to < rows.length ? { rows, next: to } : null;
    if (rowsLeft) rowsChannel.port2.postMessage(null);
  }

  // Draws at once every row up to `index`, for a move to a row not drawn yet.
  function drawRowsThrough(index) {
    if (!rowsLeft || index < rowsLeft.next) return;
    const { rows, next } = rowsLeft;
    const to = Math.min(rows.length, index + 1);
    appendRows($('works'), rows, next, to);
    rowsLeft = to < rows.length ? { rows, next: to } : null;
  }

  function drawWorks() {
    const rows = visibleWorks();
    const body = $('works');
    // Drawn again, the list stays where it was scrolled to: everything up to
    // the bottom of the visible part is drawn at once, in one replacement.
    const scroller = document.querySelector('.table-scroll');
    const scrolled = scroller.scrollTop;
    const reach = rowsReachingScreen(body, scroller);
    const chosen = state.selected ? rows.findIndex((work) => work.id === state.selected) : -1;
    const first = Math.min(rows.length, Math.max(FIRST_ROWS, chosen + 1, reach + 1));
    body.replaceChildren(rowsFragment(rows, 0, first));
    scroller.scrollTop = scrolled;
    const waiting = rowsLeft;
    rowsLeft = first < rows.length ? { rows, next: first } : null;
    if (rowsLeft && !waiting) rowsChannel.port2.postMessage(null);
    // One row is reached by Tab: the chosen one, else the first.
    const reachable = body.querySelector('tr.work.is-active') || body.firstElementChild;
    if (reachable) reachable.tabIndex = 0;

    const empty = $('empty');
    empty.textContent = emptyText(rows.length);
    empty.hidden = rows.length > 0 || state.view === 'duplicates';
    $('all-count').textContent = String(state.works.length);
    $('tab-count').textContent = String(rows.length);
    $('item-count').textContent = count(rows.length, '1 item', '{n} items');
    $('sort-label').textContent = sortLabel();
    const name = viewName(state.view);
    $('view-name').textContent = name;
    const firstTab = document.querySelector('.type-tab[data-type="all"]');
    firstTab.title = name;
    drawSortHeaders();
    drawTypeTabs();
    drawFixedViews();
    drawSelectionControls(rows);
    $('duplicates-view').hidden = state.view !== 'duplicates';
    document.querySelector('.table-scroll').hidden = state.view === 'duplicates';
    drawCopyCitation(rows);
  }

  function drawSortHeaders() {
    for (const button of document.querySelectorAll('[data-sort]')) {
      const cell = button.closest('th');
      const current = state.sort.field === button.dataset.sort;
      cell.setAttribute('aria-sort', current ? (state.sort.direction === 'desc' ? 'descending' : 'ascending') : 'none');
    }
  }

  function drawTypeTabs() {
    for (const tab of document.querySelectorAll('.type-tab[data-type]')) {
      const active = tab.dataset.type === state.type;
      tab.classList.toggle('is-active', active);
      tab.setAttribute('aria-pressed', active ? 'true' : 'false');
    }
    const more = $('type-more');
    const kind = state.type.startsWith('kind:') ? state.type.slice('kind:'.length) : null;
    more.classList.toggle('is-active', kind !== null);
    more.setAttribute('aria-pressed', kind !== null ? 'true' : 'false');
    more.setAttribute('aria-label', kind !== null ? 'Reference type: ' + (kind || 'Unspecified') : 'More reference types');
    more.title = kind !== null ? kind : 'More reference types';
  }

  function drawFixedViews() {
    for (const button of document.querySelectorAll('#library-sidebar .nav-row[data-view]')) {
      const active = button.dataset.view === state.view;
      button.classList.toggle('is-active', active);
      if (active) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
  }

  function drawSelectionControls(rows) {
    const visible = rows.filter((work) => state.selection.has(work.id)).length;
    const all = $('select-all');
    all.checked = rows.length > 0 && visible === rows.length;
    all.indeterminate = visible > 0 && visible < rows.length;
    all.disabled = state.busy || rows.length === 0;
    $('selection-count').textContent = visible === 0 ? 'No item selected' : count(visible, '1 item selected', '{n} items selected');
    drawFooterButtons(visible);
  }

  function drawFooterButtons(chosen) {
    const inTrash = state.view === 'trash';
    $('bulk-open').disabled = state.busy || chosen === 0;
    const trash = $('bulk-trash');
    trash.hidden = inTrash || chosen === 0;
    trash.textContent = count(chosen, 'Move to Trash', 'Move {n} to Trash');
    const restore = $('bulk-restore');
    restore.hidden = !inTrash || chosen === 0;
    restore.textContent = count(chosen, 'Restore', 'Restore {n}');
    const purge = $('bulk-purge');
    purge.hidden = !inTrash || chosen === 0;
    purge.textContent = count(chosen, 'Delete permanently…', 'Delete {n} permanently…');
    const empty = $('empty-trash');
    empty.hidden = !inTrash;
    empty.disabled = state.busy || state.trash.length === 0;
    for (const button of [trash, restore, purge]) button.disabled = state.busy;
  }

  // The chosen references among those on screen, in screen order.
  function chosenVisibleIds() {
    return visibleWorks().map((work) => work.id).filter((id) => state.selection.has(id));
  }

  // ---- Sidebar -------------------------------------------------------------

  function drawCollections() {
    const collections = $('collections');
    const tags = $('tag-list');
    const collectionItems = [];
    const tagItems = [];
    for (const collection of state.collections) {
      const isTag = collection.kind === 'tag';
      const name = text(collection.name) || '(unnamed)';
      const entry = node('li', 'collection-entry');
      const view = node('button', 'nav-row collection');
      view.type = 'button';
      view.dataset.id = collection.id;
      const dot = node('span', 'collection-dot');
      const colour = text(collection.color);
      if (/^[a-z0-9-]+$/.test(colour)) {
        dot.style.setProperty('--collection-colour', 'var(--vo-collection-' + colour + ', var(--vo-cite-neutral))');
      }
      view.append(dot, node('span', 'nav-label', name), node('span', 'nav-count', text(collection.count)));
      if (state.view === 'collection:' + collection.id) {
        view.classList.add('is-active');
        view.setAttribute('aria-current', 'page');
      }
      view.addEventListener('click', () => selectView('collection:' + collection.id));
      const edit = liveButton('more', 'Edit ' + (isTag ? 'tag: ' : 'collection: ') + name,
        () => collectionActions.edit(collection), 'collection-edit', true);
      entry.append(view, edit);
      (isTag ? tagItems : collectionItems).push(entry);
    }
    collections.replaceChildren(...collectionItems);
    tags.replaceChildren(...tagItems);
    $('no-collections').hidden = collectionItems.length > 0;
    $('no-tags').hidden = tagItems.length > 0;
  }

  const collectionActions = { edit(collection) { openCollectionEditor(collection, false); } };

  // ---- Selection -----------------------------------------------------------

  function rowElement(id) {
    for (const row of $('works').children) if (row.dataset.id === id) return row;
    return null;
  }

  function focusRow(id) {
    const row = rowElement(id);
    if (!row) return;
    for (const other of $('works').querySelectorAll('tr.work[tabindex="0"]')) other.tabIndex = -1;
    row.tabIndex = 0;
    row.focus();
  }

  // `keepStatus`: the detail is read again for a refresh, whose caller's
  // sentence stays on the status line.
  function selectWork(id, focus, keepSet, keepStatus) {
    // Read again after a change, the shown reference keeps the change's report.
    const again = !!state.detail && state.detail.id === id;
    // A sentence said while the detail was read (a key pressed at once) stays.
    const status = $('status').textContent;
    if (!keepSet) state.selection = new Set([id]);
    state.selected = id;
    const request = ++state.request;
    drawWorks();
    drawDetail(null, 'Loading reference…');
    if (focus) focusRow(id);
    return invoke('work_detail', { id }).then((detail) => {
      if (request !== state.request) return;
      drawDetail(detail);
      if (!again && !keepStatus && $('status').textContent === status) say('');
      drawAttachments();
    }, (error) => {
      if (request !== state.request) return;
      drawDetail(null, 'Could not read this reference.');
      say('Could not read that reference: ' + errorText(error));
    });
  }

  function chooseSelection(ids, focus, keepStatus) {
    state.selection = new Set(ids);
    if (state.selection.size === 1) return selectWork([...state.selection][0], focus, true, keepStatus);
    state.selected = null;
    state.request += 1;
    drawWorks();
    const n = state.selection.size;
    drawDetail(null, n >= 2 ? n + ' references selected. Use Selection actions to change them together.' : '');
    return Promise.resolve();
  }

  // After the rows shown changed: a chosen reference that left them is let go.
  function keepVisibleSelection() {
    const visible = new Set(visibleWorks().map((work) => work.id));
    const kept = [...state.selection].filter((id) => visible.has(id));
    if (kept.length === state.selection.size) {
      drawWorks();
    } else {
      chooseSelection(kept, false);
    }
  }

  function selectView(view) {
    showView(view);
    if (view !== 'duplicates') return refresh();
    // Read at once: until then the view would offer decisions on pairs read
    // before, under a summary that does not say they are being read again.
    loadDuplicates();
    return refresh({ duplicates: false });
  }

  // The view drawn from the lists at hand; a refresh follows.
  function showView(view) {
    state.view = view;
    state.selected = null;
    state.selection = new Set();
    state.request += 1;
    closeDialog('filing-dialog');
    drawDetail(null);
    drawWorks();
    drawCollections();
  }

  // ---- Library and lists ---------------------------------------------------

  function libraryChanged(info) {
    const library = info || {};
    const name = text(library.name);
    state.library = text(library.id) || name || null;
    state.noteKey = null;
    state.request += 1;
    state.epoch += 1;
    state.selection = new Set();
    state.selected = null;
    state.works = [];
    state.trash = [];
    state.collections = [];
    state.view = 'all';
    state.query = '';
    state.type = 'all';
    $('filter').value = '';
    for (const id of ['filing-dialog', 'collection-dialog', 'bulk-dialog', 'detach-dialog']) closeDialog(id);
    state.files = { id: null, items: [], note: '', detaching: null };
    state.duplicates = undefined;
    state.duplicatesLoading = false;
    const label = $('library-name');
    label.textContent = name || 'No library open';
    label.title = name;
    setWindowTitle(name.trim() ? 'Zavo — ' + name : 'Zavo');
    drawWorks();
    drawCollections();
    drawDetail(null);
    say('');
    readAccountSync();
    syncSoon(1500);
  }

  // `duplicates: false`: the caller has started the read of the pairs.
  function refresh({ duplicates = true } = {}) {
    const epoch = ++state.epoch;
    return Promise.all([invoke('list_works'), invoke('list_collections'), invoke('list_trash')]).then(
      ([works, collections, trash]) => {
        if (epoch !== state.epoch) return false;
        state.works = Array.isArray(works) ? works : [];
        state.collections = Array.isArray(collections) ? collections : [];
        state.trash = Array.isArray(trash) ? trash : [];
        const visible = new Set(visibleWorks().map((work) => work.id));
        chooseSelection([...state.selection].filter((id) => visible.has(id)), false, true);
        drawCollections();
        drawBulk();
        drawFiling();
        if (duplicates && (state.view === 'duplicates' || state.duplicates === undefined)) loadDuplicates();
        else drawDuplicates();
        return true;
      },
      (error) => {
        if (epoch !== state.epoch) return false;
        say('Could not read the library: ' + errorText(error));
        return false;
      });
  }

  // ---- Detail pane ---------------------------------------------------------

  function doiAddress(doi) {
    const bare = text(doi).trim().replace(/^https?:\/\/(dx\.)?doi\.org\//i, '');
    return bare ? 'https://doi.org/' + bare : '';
  }

  function openLink(address) {
    invoke('open_in_browser', { url: address }).catch((error) => say('Could not open that link: ' + errorText(error)));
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

  function drawDetail(detail, message) {
    state.detail = detail || null;
    drawCiteMenu();
    drawFilingState(state.detail);
    drawNoteEditor(state.detail);
    drawAttachmentList();
    const metadata = $('metadata');
    metadata.replaceChildren();
    $('detail-kind').textContent = 'Reference';
    $('abstract-text').textContent = message || 'Choose a reference to read its abstract.';
    const body = $('detail');
    if (!state.detail) {
      body.replaceChildren(node('p', 'detail-empty', message || 'Choose a reference to see what it holds.'));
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
    affiliations.setAttribute('data-unavailable',
      'Author affiliations are not available yet. The library does not supply an author-to-institution mapping.');
    markUnavailable(affiliations);
    parts.push(affiliations);
    if (text(fields['container-title'])) parts.push(node('p', 'detail-container', fields['container-title']));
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
    for (const [name, value] of Object.entries(fields)) entries.push(node('dt', null, name), node('dd', null, text(value)));
    for (const name of Array.isArray(detail.structured) ? detail.structured : []) {
      entries.push(node('dt', null, name), node('dd', 'structured', 'Structured field; this view cannot display its contents yet.'));
    }
    metadata.replaceChildren(...entries);
  }

  function drawFilingState(detail) {
    const work = detail ? workById(detail.id) : null;
    const trashed = !!work && (detail.trashed === true || isTrashed(work));
    const favourite = $('detail-favourite');
    favourite.disabled = !work || state.busy || trashed;
    const on = !!work && work.favourite === true;
    favourite.classList.toggle('is-on', on);
    favourite.setAttribute('aria-pressed', on ? 'true' : 'false');
    const favouriteTitle = trashed ? 'Restore this reference before changing its favourite status.'
      : on ? 'Remove favourite' : 'Favourite reference';
    favourite.title = favouriteTitle;
    favourite.setAttribute('aria-label', favouriteTitle);
    $('detail-actions').disabled = !work;
    $('detail-trash').hidden = !work || trashed;
    $('detail-restore').hidden = !work || !trashed;
    $('detail-purge').hidden = !work || !trashed;
    for (const id of ['detail-trash', 'detail-restore', 'detail-purge']) $(id).disabled = state.busy;
    for (const id of ['manage-tags', 'manage-tags-panel', 'add-tag']) $(id).disabled = !work || trashed || state.busy;

    const ids = work && Array.isArray(work.collections) ? work.collections : [];
    const tags = state.collections.filter((c) => c.kind === 'tag' && ids.includes(c.id));
    $('tags-count').textContent = String(tags.length);
    $('notes-count').textContent = work && work.has_note === true ? '1' : '0';
    for (const list of [$('detail-tag-list'), $('tag-panel-list')]) {
      if (tags.length === 0) {
        list.replaceChildren(node('li', 'tags-empty', work ? 'No tags on this reference.' : 'Choose a reference to see its tags.'));
      } else {
        list.replaceChildren(...tags.map((tag) => node('li', 'tag-chip', text(tag.name) || '(unnamed)')));
      }
    }
  }

  function switchPanel(name) {
    const panels = ['abstract', 'metadata', 'notes', 'tags'];
    if (!panels.includes(name)) return;
    for (const panel of panels) {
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

  function drawAttachments() {
    const id = state.selected;
    // A refresh while the detach dialog is open keeps the file it asks about.
    const detaching = state.files.id === id ? state.files.detaching : null;
    state.files = { id, items: [], note: '', detaching };
    const work = id ? workById(id) : null;
    if (!work || !(Number(work.attachments) > 0)) {
      drawAttachmentList();
      return Promise.resolve();
    }
    const request = state.request;
    state.files.note = 'Loading files…';
    drawAttachmentList();
    return invoke('list_attachments', { id }).then((items) => {
      if (request !== state.request) return;
      state.files = { id, items: Array.isArray(items) ? items : [], note: '', detaching };
      drawAttachmentList();
    }, (error) => {
      if (request !== state.request) return;
      state.files = { id, items: [], note: 'Could not read the attached files: ' + errorText(error), detaching };
      drawAttachmentList();
    });
  }

  function drawAttachmentList() {
    const detail = state.detail;
    const work = detail ? workById(detail.id) : null;
    const trashed = !!work && (detail.trashed === true || isTrashed(work));
    const items = detail && state.files.id === detail.id ? state.files.items : [];
    $('attachment-count').textContent = items.length ? String(items.length) : '';
    const attach = $('attach-file');
    attach.disabled = !work || trashed || state.busy;
    attach.title = trashed ? 'Restore this reference before attaching files.' : '';

    const pdf = items.find((file) => file.media_type === 'application/pdf' && file.available === true);
    const pdfTab = $('detail-pdf');
    pdfTab.disabled = !pdf;
    pdfTab.title = pdf ? 'Open ' + text(pdf.name) : work && work.has_pdf === true
      ? 'The PDF is not on this device yet.' : 'No PDF is attached to this reference.';

    const list = $('attachment-list');
    if (items.length === 0) {
      const line = !detail ? 'Choose a reference to see its files.'
        : state.files.id === detail.id && state.files.note ? state.files.note : 'No files attached.';
      list.replaceChildren(node('li', 'files-note', line));
      return;
    }
    list.replaceChildren(...items.map((file) => attachmentCard(file, trashed)));
  }

  function attachmentCard(file, trashed) {
    const card = node('li', 'attachment');
    const type = fileType(file);
    const name = text(file.name);
    card.appendChild(node('span', type === 'PDF' ? 'file-badge is-pdf' : 'file-badge', type.slice(0, 4)));
    const about = node('div', 'file-about');
    about.appendChild(node('span', 'file-name', name || '(unnamed file)'));
    about.appendChild(node('span', 'file-line',
      type + ' · ' + fileSize(file.size) + (file.available === true ? '' : ' · Not on this device yet')));
    card.appendChild(about);
    const actions = node('div', 'file-actions');
    if (file.available === true) {
      actions.appendChild(liveButton('external', 'Open ' + (name || 'file'), () => fileActions.open(file), 'file-open', false));
    }
    const detach = liveButton(null, 'Remove ' + (name || 'file') + ' from this reference',
      () => fileActions.detach(file), 'file-detach', true);
    detach.textContent = 'Detach';
    detach.disabled = state.busy || trashed;
    if (trashed) detach.title = 'Restore this reference before removing its files.';
    actions.appendChild(detach);
    card.appendChild(actions);
    return card;
  }

  const fileActions = { open: (file) => openFile(file), detach: (file) => askDetach(file) };

  // ---- Dialogs -------------------------------------------------------------

  function openDialog(id) {
    const dialog = $(id);
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
  }

  function closeDialog(id) {
    const dialog = $(id);
    if (dialog && dialog.open) {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    }
  }

  function openTypeDialog() {
    const kinds = new Set();
    for (const work of state.works.concat(state.trash)) {
      const kind = text(work.kind);
      if (!GROUPED_KINDS.has(kind)) kinds.add(kind);
    }
    const sorted = [...kinds].sort((a, b) => collator.compare(a, b));
    const options = $('type-options');
    if (sorted.length === 0) {
      options.replaceChildren(node('p', 'dialog-note', 'There are no other reference types in this library.'));
    } else {
      options.replaceChildren(...sorted.map((kind) => {
        const button = node('button', 'option', kind || 'Unspecified');
        button.type = 'button';
        button.dataset.kind = kind;
        button.setAttribute('aria-pressed', state.type === 'kind:' + kind ? 'true' : 'false');
        button.addEventListener('click', () => {
          closeDialog('type-dialog');
          setType('kind:' + kind);
        });
        return button;
      }));
    }
    openDialog('type-dialog');
  }

  function setType(type) {
    state.type = type;
    keepVisibleSelection();
  }

  function drawSortDialogDirection() {
    const library = document.querySelector('input[name="sort-field"]:checked')?.value === 'library';
    $('sort-direction').disabled = library;
  }

  function openSortDialog() {
    for (const input of document.querySelectorAll('input[name="sort-field"]')) input.checked = input.value === state.sort.field;
    for (const input of document.querySelectorAll('input[name="sort-direction"]')) input.checked = input.value === state.sort.direction;
    drawSortDialogDirection();
    openDialog('sort-dialog');
  }

  // ---- Layout --------------------------------------------------------------

  // The header's visible lower edge: its cells stay on top of a list, while
  // the row of sort buttons over cards scrolls away with them.
  function tableHeaderBottom() {
    const top = document.querySelector('.table-scroll').getBoundingClientRect().top;
    return Math.max(top, document.querySelector('.works-table thead th').getBoundingClientRect().bottom);
  }

  function anchorRow() {
    const scroller = document.querySelector('.table-scroll');
    const chosen = state.selected ? rowElement(state.selected) : null;
    const box = scroller.getBoundingClientRect();
    const onScreen = (row) => {
      const r = row.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    };
    if (chosen && onScreen(chosen)) return chosen;
    for (const row of $('works').children) {
      if (row.getBoundingClientRect().bottom > tableHeaderBottom()) return row;
    }
    return null;
  }

  function applyLayout(layout) {
    state.layout = layout === 'grid' ? 'grid' : 'list';
    const grid = state.layout === 'grid';
    document.querySelector('.records').classList.toggle('is-grid', grid);
    const table = document.querySelector('.works-table');
    const head = table.tHead;
    const body = $('works');
    if (grid) {
      table.setAttribute('role', 'grid');
      table.setAttribute('aria-multiselectable', 'true');
      table.setAttribute('aria-label', 'References');
      head.setAttribute('role', 'rowgroup');
      body.setAttribute('role', 'rowgroup');
      for (const row of head.rows) gridRoles(row, 'columnheader');
      for (const row of body.rows) gridRoles(row, 'gridcell');
    } else {
      for (const element of [table, head, body, ...table.querySelectorAll('tr, th, td')]) element.removeAttribute('role');
      table.removeAttribute('aria-multiselectable');
      table.removeAttribute('aria-label');
    }
    $('layout-list').setAttribute('aria-pressed', grid ? 'false' : 'true');
    $('layout-grid').setAttribute('aria-pressed', grid ? 'true' : 'false');
    $('layout-list').classList.toggle('is-active', !grid);
    $('layout-grid').classList.toggle('is-active', grid);
  }

  function switchLayout(layout) {
    const scroller = document.querySelector('.table-scroll');
    const anchor = anchorRow();
    const before = anchor ? anchor.getBoundingClientRect().top - tableHeaderBottom() : 0;
    applyLayout(layout);
    store('cite.view', state.layout);
    if (anchor) scroller.scrollTop += anchor.getBoundingClientRect().top - tableHeaderBottom() - before;
  }

  function cardsPerLine(rows) {
    if (rows.length === 0) return 1;
    const top = rows[0].getBoundingClientRect().top;
    let n = 0;
    for (const row of rows) {
      if (Math.abs(row.getBoundingClientRect().top - top) <= 1) n += 1;
      else break;
    }
    return Math.max(1, n);
  }

  // ---- Panes ---------------------------------------------------------------

  let panes = [];
  let paneWidth = -1;

  function setUpPanes() {
    const module = window.Panes;
    if (!module || typeof module.resizable !== 'function') return;
    const w = document.documentElement.clientWidth;
    if (w === paneWidth) return;
    paneWidth = w;
    for (const pane of panes) {
      try { pane.destroy(); } catch (error) { /* a gone handle needs nothing */ }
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
      handle: $('rail-handle'), variable: '--pane-rail', key: 'cite.rail',
      min: 150, max: Math.max(150, Math.min(420, 0.28 * w)),
      initial: w <= 980 ? 165 : w <= 1200 ? 190 : 234,
    });
    make({
      handle: $('detail-handle'), variable: '--pane-detail', key: 'cite.detail', edge: 'end',
      min: Math.min(300, 0.3 * w), max: Math.max(300, Math.min(640, 0.42 * w)),
      initial: w <= 980 ? 300 : w <= 1200 ? 330 : Math.max(330, 0.31 * w),
    });
  }

  // ---- Citations ----------------------------------------------------------

  // Where the styles come from; the credit link opens it in the browser.
  const STYLE_SOURCE = { address: 'https://citationstyles.org/', name: 'the Citation Style Language site' };
  const NO_CITATION = 'No citation was returned for this reference.';
  const NO_CLIPBOARD = 'The clipboard is not available in this window.';

  // Drawn with the rows on screen, which a long list makes costly to find twice.
  function drawCopyCitation(rows) {
    $('copy-citation').disabled = state.selection.size === 0 || !rows.some((work) => state.selection.has(work.id));
  }

  function drawCiteMenu() {
    for (const id of ['cite-button', 'copy-reference', 'copy-in-text']) $(id).disabled = !state.detail;
  }

  let stylesRequest = 0;

  function styleStatus(message) {
    $('style-dialog').querySelector('.dialog-status').textContent = message;
  }

  function loadStyles() {
    const request = ++stylesRequest;
    const list = $('style-list');
    $('style-use').disabled = true;
    $('style-reload').disabled = true;
    styleStatus('Loading styles…');
    return invoke('list_styles').then((styles) => {
      if (request !== stylesRequest) return;
      const rows = Array.isArray(styles) ? styles.filter((style) => style && text(style.id)) : [];
      list.replaceChildren(...rows.map((style) => {
        const option = node('option', null, text(style.name) || text(style.id));
        option.value = text(style.id);
        return option;
      }));
      const ids = rows.map((style) => text(style.id));
      // A stored style the list no longer offers is only replaced when the person says so.
      const choice = ids.includes(state.style) ? state.style : ids.includes('apa') ? 'apa' : ids[0];
      if (choice !== undefined) list.value = choice;
      $('style-use').disabled = rows.length === 0;
      styleStatus(rows.length === 0 ? 'No citation styles are available.' : '');
    }, (error) => {
      if (request !== stylesRequest) return;
      list.replaceChildren();
      styleStatus('Could not load citation styles: ' + errorText(error));
    }).finally(() => {
      if (request === stylesRequest) $('style-reload').disabled = false;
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
    store('cite.style', state.style);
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
      const entry = Array.isArray(answer.entries) ? answer.entries.find((e) => e && e.id === ids[0]) : null;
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
        const parts = { 'text/plain': plain.then((value) => new Blob([value], { type: 'text/plain' })) };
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
  function copyCitation(inText) {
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
    const html = inText ? null : answer.then((result) => {
      if (!result || typeof result.html !== 'string' || result.html === '') throw NO_CITATION;
      return result.html;
    });
    // The clipboard may give up on these before they settle.
    plain.catch(() => {});
    if (html) html.catch(() => {});
    return putOnClipboard(plain, html).then(() => {
      say('Copied');
      return true;
    }, (error) => {
      say('Could not copy citation: ' + errorText(error));
      return false;
    }).finally(() => setBusy(false));
  }

  // ---- Export and imports ---------------------------------------------------

  const NOT_REFRESHED_AFTER = ' The library could not be refreshed. Select the current view to try again.';

  function drawExportMenu() {
    const button = $('export-bibtex');
    const none = chosenVisibleIds().length === 0;
    button.disabled = state.busy || none;
    button.title = state.busy ? 'Wait for the change in progress to finish.'
      : none ? 'Choose the references to export first.' : '';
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

  async function exportBibtex() {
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
      if ($('bulk-dialog').open) $('bulk-dialog').querySelector('.dialog-status').textContent = message;
    }
    setBusy(false);
    return done;
  }

  // Runs one import: null (the dialog cancelled) changes nothing, not even
  // the status line; otherwise the lists are read again before it is told.
  async function runImport(command, describe, failure) {
    if (state.busy) return;
    // Busy disables the Import button; the focus goes back to it afterwards.
    const focused = document.activeElement;
    setBusy(true);
    try {
      const result = await invoke(command);
      if (result !== null && result !== undefined) {
        const refreshed = await refresh();
        const message = describe(result);
        say(refreshed ? message : message + NOT_REFRESHED_AFTER);
      }
    } catch (error) {
      say(failure + errorText(error));
    }
    setBusy(false);
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && focused && focused.isConnected && !document.querySelector('dialog[open]')) focused.focus();
  }

  function importBibtex() {
    return runImport('import_bibtex_dialog', (added) => {
      const n = Number(added) || 0;
      return n + (n === 1 ? ' reference imported' : ' references imported');
    }, 'Could not import: ');
  }

  function importZotero() {
    return runImport('import_zotero_dialog', (result) => {
      const message = 'Imported ' + count(Number(result.added) || 0, '1 reference', '{n} references') +
        ' and attached ' + count(Number(result.attached) || 0, '1 file', '{n} files') + '.';
      // A gap in hundreds of references is found only much later unless shown now.
      const parts = [
        ...resultList('Files not found in the export\u2019s files folder', result.missing),
        ...resultList('Problems', result.problems),
      ];
      if (parts.length > 0) showResult('zotero-result', message, parts);
      return message;
    }, 'Could not import the Zotero export: ');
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
    menus.open([
      { label: 'Import BibTeX file…', icon: 'fileImport', action: importBibtex },
      { label: 'Import Zotero export…', icon: 'folderOpen', action: importZotero },
    ], { x: box.left, y: box.bottom + 4, label: 'Import', returnFocus: button });
  }

  function wireCitations() {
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

  // ---- Notes ---------------------------------------------------------------

  // Drafts by the JSON text of [library, work]; they outlive the reference
  // shown, so a note typed and left is still saved when the window is free.
  const noteDrafts = new Map();

  function noteKeyOf(library, id) {
    return JSON.stringify([library, id]);
  }

  function shownDraft() {
    return state.noteKey ? noteDrafts.get(state.noteKey) || null : null;
  }

  function draftTrashed(draft) {
    const work = workById(draft.id);
    return !work || isTrashed(work) || (!!state.detail && state.detail.id === draft.id && state.detail.trashed === true);
  }

  // Puts the draft's text in the editor, keeping its caret where it was.
  function showDraftText(editor, value) {
    if (editor.value === value) return;
    const focused = document.activeElement === editor;
    const { selectionStart: start, selectionEnd: end } = editor;
    editor.value = value;
    if (focused) editor.setSelectionRange(Math.min(start, value.length), Math.min(end, value.length));
  }

  // Called by every drawing of the detail pane.
  function drawNoteEditor(detail) {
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
      draft = { library: state.library, id: detail.id, text: note, saved: note, dirty: false, pending: false,
        saving: false, error: '', notice: '' };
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

  const NOTE_IN_TRASH = 'Restore this reference before editing its note.';

  function drawNoteStatus() {
    const draft = shownDraft();
    const line = !draft ? 'Choose one reference to read or edit its note.'
      : draft.error ? draft.error
        : draft.saving ? 'Saving…'
          : draft.dirty ? 'Unsaved changes'
            : draft.notice ? draft.notice
              : 'Saves when you leave the editor, or with Ctrl+S / Command+S.';
    $('note-status').textContent = line;
    $('note-save').disabled = !draft || !draft.dirty || draft.saving || state.busy || draftTrashed(draft);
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
    if (hadFocus && shownDraft() === draft && !editor.disabled &&
        (document.activeElement === document.body || document.activeElement === null)) {
      editor.focus();
      editor.setSelectionRange(caret[0], caret[1], caret[2]);
    }
    setBusy(false);
    return saved;
  }

  // A draft is never saved into another library, so the open library's drafts
  // are saved before another takes its place. Answers false, the failure on
  // the status line, when one could not be saved: the switch then waits.
  async function saveDraftsBeforeSwitch() {
    for (;;) {
      while (state.busy) await whenIdle();
      const draft = [...noteDrafts.values()].find(savableDraft);
      if (!draft) return true;
      if (!(await saveNote(draft))) return false;
    }
  }

  // The folder shown took on the account's library under another id: its
  // drafts move to that id, so they stay its own.
  function takeOnLibraryId(id) {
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
  function flushNotes() {
    if (state.busy) return;
    for (const draft of noteDrafts.values()) {
      if (draft.pending && savableDraft(draft)) {
        saveNote(draft);
        return;
      }
    }
  }

  function wireNotes() {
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
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== 's') return;
      event.preventDefault();
      saveNote(shownDraft());
    });
    $('note-save').addEventListener('click', () => saveNote(shownDraft()));
  }

  // ---- Context menus -------------------------------------------------------

  const WAIT = 'Wait for the change in progress to finish.';

  const COLLECTION_COLOURS = [
    ['', 'Neutral'], ['blue', 'Blue'], ['pink', 'Pink'], ['green', 'Green'], ['purple', 'Purple'], ['orange', 'Orange'],
  ];

  const SEPARATOR = { separator: true };

  // The sentence of an item that needs a free window, unless it has a reason of its own.
  function whyNot(reason) {
    return reason || (state.busy ? WAIT : false);
  }

  function menuFor(event, target) {
    const element = target instanceof Element ? target : target && target.parentElement;
    if (!element) return [];
    if (isTextEntry(element) || element.closest('[role="listbox"]')) return null;
    if (element.closest('dialog, [role="dialog"], [role="menu"]')) return [];
    const row = element.closest('#works tr.work');
    if (row) return referenceMenu(row.dataset.id);
    const entry = element.closest('#library-sidebar .collection-entry');
    if (entry) {
      const button = entry.querySelector('button.collection');
      const collection = button ? state.collections.find((c) => c.id === button.dataset.id) : null;
      return collection ? collectionMenu(collection) : [];
    }
    if (element.closest('#nav-trash') || (state.view === 'trash' && element.closest('.records'))) return trashMenu();
    return [];
  }

  function referenceMenu(id) {
    let ids = chosenVisibleIds();
    if (!ids.includes(id)) {
      ids = [id];
      selectWork(id, false);
    }
    const works = ids.map(workById).filter(Boolean);
    const n = works.length;
    const one = n === 1 ? works[0] : null;
    const inTrash = works.every(isTrashed);
    const open = {
      label: 'Open', icon: 'external', disabled: one ? false : 'Choose one reference to open it.',
      action: () => openFromMenu(one.id),
    };
    const entries = {
      label: count(n, 'Copy reference list entry', 'Copy {n} reference list entries'), icon: 'copy', disabled: false,
      action: () => copyCitation(false),
    };
    const emptyItem = trashMenu()[0];
    if (inTrash) {
      return [open, entries, SEPARATOR,
        { label: count(n, 'Restore', 'Restore {n}'), icon: 'restore', disabled: whyNot(), action: () => restoreWorks(ids, false) },
        { label: count(n, 'Delete permanently…', 'Delete {n} permanently…'), icon: 'deleteForever', danger: true,
          shortcut: 'Shift+Delete', disabled: whyNot(), action: () => deletePermanently(ids) },
        SEPARATOR, emptyItem];
    }
    const allRead = works.every((w) => w.read === true);
    const allFavourite = works.every((w) => w.favourite === true);
    return [
      open,
      SEPARATOR,
      { label: 'Copy citation', icon: 'quote', disabled: one ? false : 'Choose one reference to copy its in-text citation.',
        action: () => copyCitation(true) },
      entries,
      SEPARATOR,
      { label: allRead ? count(n, 'Mark unread', 'Mark {n} unread') : count(n, 'Mark read', 'Mark {n} read'),
        icon: allRead ? 'markUnread' : 'markRead', disabled: whyNot(),
        action: () => setEach(works, 'read', 'set_read', !allRead) },
      { label: allFavourite ? count(n, 'Remove from Favourites', 'Remove {n} from Favourites')
        : count(n, 'Add to Favourites', 'Add {n} to Favourites'),
      icon: 'star', disabled: whyNot(), action: () => setEach(works, 'favourite', 'set_favourite', !allFavourite) },
      groupsItem(works),
      SEPARATOR,
      { label: 'Attach file…', icon: 'attach', disabled: whyNot(one ? false : 'Choose one reference to attach a file.'),
        action: () => attachFile(one.id) },
      { label: 'Open attachment', icon: 'fileOpen',
        disabled: !one ? 'Choose one reference to open its attachment.'
          : Number(one.attachments) > 0 ? false : 'No files are attached to this reference.',
        action: () => openAttachmentOf(one.id) },
      SEPARATOR,
      { label: count(n, 'Move to Trash', 'Move {n} to Trash'), icon: 'trash', danger: true, shortcut: 'Delete',
        disabled: whyNot(), action: () => moveToTrash(ids) },
    ];
  }

  function openFromMenu(id) {
    if (state.selected !== id || !state.detail) selectWork(id, false);
    switchPanel('abstract');
    $('reference-detail').scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // One write that sets `field` to `value` on every work that differs.
  function setEach(works, field, command, value) {
    const changing = works.filter((w) => (w[field] === true) !== value);
    return write(async () => {
      for (const work of changing) await invoke(command, { id: work.id, [field]: value });
    });
  }

  function groupsItem(works) {
    const isIn = (collection) => works.every((w) => Array.isArray(w.collections) && w.collections.includes(collection.id));
    const item = (collection) => ({
      label: text(collection.name) || '(unnamed)',
      icon: collection.kind === 'tag' ? 'tag' : 'folder',
      checked: isIn(collection),
      action: () => fileInGroup(works, collection, isIn(collection)),
    });
    const collections = state.collections.filter((c) => c.kind !== 'tag').map(item);
    const tags = state.collections.filter((c) => c.kind === 'tag').map(item);
    const submenu = collections.length && tags.length ? [...collections, SEPARATOR, ...tags] : [...collections, ...tags];
    return {
      label: 'Add to collection or tag', icon: 'folder', submenu,
      disabled: whyNot(submenu.length ? false : 'Create a collection or tag in the sidebar first.'),
    };
  }

  // All in it: all leave it; otherwise those not in it join it.
  function fileInGroup(works, collection, allIn) {
    const inIt = (w) => Array.isArray(w.collections) && w.collections.includes(collection.id);
    const moving = allIn ? works : works.filter((w) => !inIt(w));
    const command = allIn ? 'remove_from_collection' : 'add_to_collection';
    return write(async () => {
      for (const work of moving) await invoke(command, { collection: collection.id, work: work.id });
    });
  }

  function collectionMenu(collection) {
    const kind = collection.kind === 'tag' ? 'tag' : 'collection';
    const current = text(collection.color);
    const why = whyNot();
    return [
      { label: 'Rename…', icon: 'rename', disabled: why, action: () => openCollectionEditor(collection, true) },
      { label: 'Colour', icon: 'colour', disabled: why,
        submenu: COLLECTION_COLOURS.map(([value, label]) => ({
          label,
          swatch: value ? 'var(--vo-collection-' + value + ')' : 'var(--vo-cite-neutral)',
          checked: current === value,
          action: () => write(() => invoke('set_collection_color', { collection: collection.id, color: value || null })),
        })) },
      SEPARATOR,
      { label: 'Delete ' + kind + '…', icon: 'trash', danger: true, disabled: why,
        action: () => deleteCollectionFromMenu(collection, kind) },
    ];
  }

  async function deleteCollectionFromMenu(collection, kind) {
    const yes = await confirmDanger('Delete “' + (text(collection.name) || '(unnamed)') + '”?',
      'The references in it stay in the library. Only the ' + kind + ' is deleted.', 'Delete ' + kind);
    if (!yes) return false;
    const saved = await write(() => invoke('delete_collection', { collection: collection.id }));
    if (saved && state.view === 'collection:' + collection.id) selectView('all');
    return saved;
  }

  function trashMenu() {
    return [{
      label: 'Empty Trash…', icon: 'emptyTrash', danger: true,
      disabled: whyNot(state.trash.length === 0 ? 'The Trash is empty.' : false), action: emptyTrash,
    }];
  }

  function wireMenus() {
    const menus = window.ContextMenu;
    if (!menus || typeof menus.install !== 'function') return;
    menus.install({ label: 'Zavo', provide: menuFor });
  }

  // ---- Filing ----

  // The filing dialog files one reference: its reading and favourite state,
  // the Trash, and its memberships. `group` ('collections' or 'tags') is the
  // part that takes the focus.
  function openFiling(id, group) {
    if (!id || !workById(id)) return;
    state.filing = id;
    $('filing-dialog').querySelector('.dialog-status').textContent = '';
    openDialog('filing-dialog');
    drawFiling();
    const part = group === 'collections' ? $('filing-collections') : group === 'tags' ? $('filing-tags') : null;
    if (part) {
      part.scrollIntoView({ block: 'nearest' });
      part.focus();
    }
  }

  // Drawn from the lists, so it is drawn again after every refresh; a
  // reference no longer listed closes it.
  function drawFiling() {
    const dialog = $('filing-dialog');
    if (!dialog.open || !state.filing) return;
    const work = workById(state.filing);
    if (!work) {
      closeDialog('filing-dialog');
      return;
    }
    const trashed = isTrashed(work);
    $('filing-work').textContent = text(work.title) || '(untitled)';
    const read = $('filing-read');
    read.textContent = work.read === true ? 'Mark unread' : 'Mark read';
    read.disabled = state.busy || trashed;
    const favourite = $('filing-favourite');
    favourite.textContent = work.favourite === true ? 'Remove favourite' : 'Add favourite';
    favourite.disabled = state.busy || trashed;
    const trash = $('filing-trash');
    trash.textContent = trashed ? 'Restore reference' : 'Move to Trash';
    trash.disabled = state.busy;
    $('filing-trashed').hidden = !trashed;
    const member = new Set(Array.isArray(work.collections) ? work.collections : []);
    drawFilingGroup($('filing-collections'), state.collections.filter((c) => c.kind !== 'tag'), work, member, trashed);
    drawFilingGroup($('filing-tags'), state.collections.filter((c) => c.kind === 'tag'), work, member, trashed);
  }

  function drawFilingGroup(part, groups, work, member, trashed) {
    const list = part.querySelector('.filing-list');
    // While a change is saved the boxes keep what was just ticked, instead of
    // flicking back to the lists read before it.
    const ticked = new Map();
    if (list.dataset.work === work.id) {
      for (const box of list.querySelectorAll('input[type="checkbox"]')) ticked.set(box.dataset.collection, box.checked);
    }
    list.dataset.work = work.id;
    const items = groups.map((group) => {
      const item = node('li', 'filing-item');
      const label = node('label');
      const box = node('input');
      box.type = 'checkbox';
      box.dataset.collection = group.id;
      box.setAttribute('data-focus', 'membership:' + group.id);
      box.checked = state.busy && ticked.has(group.id) ? ticked.get(group.id) : member.has(group.id);
      box.disabled = state.busy || trashed;
      box.addEventListener('change', () => setMembership(work.id, group.id, box.checked));
      label.append(box, node('span', null, text(group.name) || '(unnamed)'));
      item.appendChild(label);
      return item;
    });
    list.replaceChildren(...items);
    part.querySelector('.filing-none').hidden = items.length > 0;
  }

  function setMembership(work, collection, on) {
    return write(() => invoke(on ? 'add_to_collection' : 'remove_from_collection', { collection, work }));
  }

  function filedWork() {
    return state.filing ? workById(state.filing) : null;
  }

  function wireFiling() {
    $('filing-read').addEventListener('click', () => {
      const work = filedWork();
      if (work) rowActions.toggleRead(work);
    });
    $('filing-favourite').addEventListener('click', () => {
      const work = filedWork();
      if (work) rowActions.toggleFavourite(work);
    });
    $('filing-trash').addEventListener('click', async () => {
      const work = filedWork();
      if (!work) return;
      const saved = isTrashed(work) ? await restoreWorks([work.id], false) : await moveToTrash([work.id]);
      if (saved) closeDialog('filing-dialog');
    });
    onClosed($('filing-dialog'), () => { state.filing = null; });
    $('detail-actions').addEventListener('click', () => openFiling(state.detail && state.detail.id));
    for (const id of ['manage-tags', 'manage-tags-panel', 'add-tag']) {
      $(id).addEventListener('click', () => openFiling(state.detail && state.detail.id, 'tags'));
    }
    wireAddReference();
    wireCollectionEditor();
    wireSelectionActions();
  }

  // ---- Add reference ----

  function authorRow() {
    const row = node('li', 'author-row');
    const kind = node('select', 'author-kind');
    kind.setAttribute('aria-label', 'Author kind');
    for (const [value, label] of [['person', 'Person'], ['organisation', 'Organisation']]) {
      const option = node('option', null, label);
      option.value = value;
      kind.appendChild(option);
    }
    const box = (name, label) => {
      const input = node('input', 'author-' + name);
      input.type = 'text';
      input.autocomplete = 'off';
      input.placeholder = label;
      input.setAttribute('aria-label', label);
      return input;
    };
    const given = box('given', 'Given names');
    const family = box('family', 'Family name');
    const literal = box('literal', 'Organisation name');
    literal.hidden = true;
    kind.addEventListener('change', () => {
      const organisation = kind.value === 'organisation';
      given.hidden = organisation;
      family.hidden = organisation;
      literal.hidden = !organisation;
    });
    const remove = node('button', 'author-remove', 'Remove author');
    remove.type = 'button';
    remove.addEventListener('click', () => row.remove());
    row.append(kind, given, family, literal, remove);
    return row;
  }

  function addAuthor() {
    const row = authorRow();
    $('new-authors').appendChild(row);
    return row;
  }

  function openAddReference() {
    if (state.busy) return;
    const dialog = $('create-dialog');
    for (const input of dialog.querySelectorAll('input, textarea')) input.value = '';
    $('new-type').selectedIndex = 0;
    $('new-type-other-field').hidden = true;
    $('new-authors').replaceChildren();
    addAuthor();
    dialog.querySelector('details.publication').open = false;
    dialog.querySelector('.dialog-status').textContent = '';
    openDialog('create-dialog');
    $('new-title').focus();
  }

  // A whole number, optionally negative, that a double holds exactly.
  function wholeYear(typed) {
    if (!/^-?[0-9]+$/.test(typed)) return null;
    const year = Number(typed);
    return Number.isSafeInteger(year) ? year : null;
  }

  // The fields of the form as create_work takes them, or the first mistake
  // with the box to correct.
  function referenceFields() {
    const fields = {};
    const title = $('new-title').value.trim();
    if (!title) return { error: 'Enter a title.', box: $('new-title') };
    fields.title = title;
    const other = $('new-type').value === 'other';
    const type = other ? $('new-type-other').value.trim() : $('new-type').value;
    if (!type) return { error: 'Enter a reference type.', box: other ? $('new-type-other') : $('new-type') };
    fields.type = type;
    const typedYear = $('new-year').value.trim();
    if (typedYear) {
      const year = wholeYear(typedYear);
      if (year === null) return { error: 'Enter a whole-number year.', box: $('new-year') };
      fields.issued = { 'date-parts': [[year]] };
    }
    const authors = [];
    for (const row of $('new-authors').children) {
      if (row.querySelector('.author-kind').value === 'organisation') {
        const literal = row.querySelector('.author-literal').value.trim();
        if (literal) authors.push({ literal });
      } else {
        const given = row.querySelector('.author-given').value.trim();
        const family = row.querySelector('.author-family').value.trim();
        if (given || family) authors.push({ family, given });
      }
    }
    if (authors.length > 0) fields.author = authors;
    for (const input of $('create-dialog').querySelectorAll('[data-field]')) {
      const value = input.value.trim();
      if (value) fields[input.dataset.field] = value;
    }
    return { fields };
  }

  async function saveReference() {
    if (state.busy) return;
    const dialog = $('create-dialog');
    const status = dialog.querySelector('.dialog-status');
    const built = referenceFields();
    if (built.error) {
      status.textContent = built.error;
      built.box.focus();
      return;
    }
    status.textContent = '';
    setBusy(true);
    let added = null;
    try {
      const row = await invoke('create_work', { fields: built.fields });
      added = row && typeof row === 'object' ? row : null;
      if (!added || !added.id) throw 'The new reference was not given back.';
    } catch (error) {
      const message = 'Could not add the reference: ' + errorText(error);
      status.textContent = message;
      say(message);
      setBusy(false);
      return;
    }
    // Shown first, without reading the lists again; the next refresh puts it
    // in library order.
    state.works = [added, ...state.works.filter((work) => work.id !== added.id)];
    state.view = 'all';
    state.type = 'all';
    state.query = '';
    $('filter').value = '';
    closeDialog('create-dialog');
    drawCollections();
    await selectWork(added.id, true);
    const shown = state.detail && state.detail.id === added.id;
    setBusy(false);
    focusRow(added.id);
    say(shown ? 'Reference added.' : 'Reference added. Its details could not be read.');
  }

  function wireAddReference() {
    $('add-items').addEventListener('click', openAddReference);
    $('add-author').addEventListener('click', () => addAuthor().querySelector('.author-given').focus());
    $('new-type').addEventListener('change', () => {
      const other = $('new-type').value === 'other';
      $('new-type-other-field').hidden = !other;
      if (other) $('new-type-other').focus();
    });
    $('create-save').addEventListener('click', saveReference);
    // Escape would leave a reference half saved behind a closed dialog.
    $('create-dialog').addEventListener('cancel', (event) => {
      if (state.busy) event.preventDefault();
    });
  }

  // ---- Collection editor ----

  // `collection` is a row of the lists to edit, or {kind} for a new one.
  function openCollectionEditor(collection, selectName) {
    if (state.busy || !collection) return;
    const editing = typeof collection.id === 'string' && collection.id !== '';
    const kind = collection.kind === 'tag' ? 'tag' : 'collection';
    state.editCollection = editing ? collection : null;
    state.createKind = kind;
    const colour = $('collection-colour');
    for (const extra of colour.querySelectorAll('option[data-extra]')) extra.remove();
    const current = editing ? text(collection.color) : '';
    if (current && ![...colour.options].some((option) => option.value === current)) {
      const extra = node('option', null, current);
      extra.value = current;
      extra.dataset.extra = '';
      colour.appendChild(extra);
    }
    colour.value = current;
    $('collection-title').textContent = editing ? 'Edit ' + kind : kind === 'tag' ? 'New tag' : 'New collection';
    $('collection-save').textContent = editing ? 'Save name' : 'Create';
    $('collection-colour-row').hidden = !editing;
    $('collection-delete-row').hidden = !editing;
    $('collection-delete').textContent = 'Delete ' + kind;
    $('collection-confirm').hidden = true;
    $('collection-confirm-text').textContent = editing
      ? 'Delete “' + (text(collection.name) || '(unnamed)') + '”? References will stay in the library.' : '';
    const name = $('collection-name');
    name.value = editing ? text(collection.name) : '';
    $('collection-dialog').querySelector('.dialog-status').textContent = '';
    openDialog('collection-dialog');
    name.focus();
    if (selectName) name.select();
  }

  function chosenColour() {
    const value = $('collection-colour').value;
    return value === '' ? null : value;
  }

  async function saveCollection() {
    const box = $('collection-name');
    const name = box.value.trim();
    if (!name) {
      $('collection-dialog').querySelector('.dialog-status').textContent = 'Enter a name.';
      box.focus();
      return;
    }
    const editing = state.editCollection;
    const saved = await write(() => (editing
      ? invoke('rename_collection', { collection: editing.id, name })
      : invoke('create_collection', { name, kind: state.createKind, color: chosenColour() })));
    if (saved) closeDialog('collection-dialog');
  }

  function deleteCollection() {
    const editing = state.editCollection;
    if (!editing) return Promise.resolve(false);
    return write(() => invoke('delete_collection', { collection: editing.id }), () => {
      closeDialog('collection-dialog');
      if (state.view === 'collection:' + editing.id) showView('all');
    });
  }

  function wireCollectionEditor() {
    $('create-collection').addEventListener('click', () => openCollectionEditor({ kind: 'collection' }, false));
    $('create-tag').addEventListener('click', () => openCollectionEditor({ kind: 'tag' }, false));
    $('collection-form').addEventListener('submit', (event) => {
      event.preventDefault();
      saveCollection();
    });
    $('collection-apply-colour').addEventListener('click', () => {
      const editing = state.editCollection;
      if (editing) write(() => invoke('set_collection_color', { collection: editing.id, color: chosenColour() }));
    });
    $('collection-delete').addEventListener('click', () => {
      $('collection-confirm').hidden = false;
      $('collection-confirm-delete').focus();
    });
    $('collection-confirm-delete').addEventListener('click', deleteCollection);
    onClosed($('collection-dialog'), () => { state.editCollection = null; });
  }

  // ---- Selection actions ----

  function openSelectionActions() {
    if (state.busy || chosenVisibleIds().length === 0) return;
    $('bulk-dialog').querySelector('.dialog-status').textContent = '';
    openDialog('bulk-dialog');
    drawBulk();
  }

  // Drawn after each refresh and each change of busy: the group list keeps
  // its choice while that group is still listed.
  function drawBulk() {
    if (!$('bulk-dialog').open) return;
    const ids = chosenVisibleIds();
    $('bulk-count').textContent = $('selection-count').textContent;
    const trashed = ids.filter((id) => isTrashed(workById(id))).length;
    const some = ids.length > 0 && !state.busy;
    const inTrash = some && trashed === ids.length;
    const outside = some && trashed === 0;
    const groups = $('bulk-groups');
    const chosen = groups.value;
    groups.replaceChildren(...state.collections.map((group) => {
      const option = node('option', null, (group.kind === 'tag' ? 'Tag: ' : 'Collection: ') + (text(group.name) || '(unnamed)'));
      option.value = group.id;
      return option;
    }));
    groups.value = state.collections.some((group) => group.id === chosen) ? chosen : '';
    groups.disabled = state.busy || trashed > 0 || state.collections.length === 0;
    for (const id of ['bulk-read', 'bulk-unread', 'bulk-favourite', 'bulk-unfavourite', 'bulk-move-trash']) $(id).disabled = !outside;
    $('bulk-restore-trash').disabled = !inTrash;
    $('bulk-export').disabled = !some;
    const group = outside && groups.value !== '';
    $('bulk-add-group').disabled = !group;
    $('bulk-remove-group').disabled = !group;
  }

  // One command per chosen reference, each on its own: those that fail stay
  // chosen for another try, and the others stay saved.
  async function runForEach(command, argsFor) {
    if (state.busy) return;
    const ids = chosenVisibleIds();
    if (ids.length === 0) return;
    const status = $('bulk-dialog').querySelector('.dialog-status');
    const names = new Map(ids.map((id) => [id, text((workById(id) || {}).title) || 'Untitled']));
    const calls = ids.map((id) => [id, argsFor(id)]);
    const pressed = document.activeElement;
    setBusy(true);
    status.textContent = 'Saving…';
    const failed = [];
    const failures = [];
    for (const [id, args] of calls) {
      try {
        await invoke(command, args);
      } catch (error) {
        failed.push(id);
        failures.push(names.get(id) + ': ' + errorText(error));
      }
    }
    if (failed.length > 0) state.selection = new Set(failed);
    const refreshed = await refresh();
    let sentence = (ids.length - failures.length) + ' of ' + ids.length + ' references updated.';
    if (failures.length > 0) sentence += ' Failed items remain selected: ' + failures.join('; ');
    if (!refreshed) sentence += ' The library could not be refreshed. Select the current view to try again.';
    status.textContent = sentence;
    say(sentence);
    setBusy(false);
    // The dialog's buttons stay in place; the one pressed gets its focus back.
    if (pressed && pressed.isConnected && !pressed.disabled) pressed.focus();
  }

  // Trash moves go through the write protocol; the dialog repeats what the
  // status line said, done or failed.
  async function trashFromDialog(move) {
    const ids = chosenVisibleIds();
    if (state.busy || ids.length === 0) return;
    await move(ids);
    $('bulk-dialog').querySelector('.dialog-status').textContent = $('status').textContent;
  }

  function wireSelectionActions() {
    $('bulk-open').addEventListener('click', openSelectionActions);
    const each = [
      ['bulk-read', 'set_read', (id) => ({ id, read: true })],
      ['bulk-unread', 'set_read', (id) => ({ id, read: false })],
      ['bulk-favourite', 'set_favourite', (id) => ({ id, favourite: true })],
      ['bulk-unfavourite', 'set_favourite', (id) => ({ id, favourite: false })],
      ['bulk-add-group', 'add_to_collection', (id) => ({ collection: $('bulk-groups').value, work: id })],
      ['bulk-remove-group', 'remove_from_collection', (id) => ({ collection: $('bulk-groups').value, work: id })],
    ];
    for (const [id, command, argsFor] of each) $(id).addEventListener('click', () => runForEach(command, argsFor));
    $('bulk-move-trash').addEventListener('click', () => trashFromDialog(moveToTrash));
    $('bulk-restore-trash').addEventListener('click', () => trashFromDialog((ids) => restoreWorks(ids, false)));
    $('bulk-export').addEventListener('click', () => exportBibtex());
    $('bulk-groups').addEventListener('change', drawBulk);
  }

  // ---- Duplicates ----------------------------------------------------------

  const EVIDENCE_NAMES = {
    doi: 'DOI',
    arxiv: 'arXiv id',
    isbn: 'ISBN',
    'title-year-author': 'title, year and first author',
    'title-author': 'title and first author',
  };

  // Raised by each read of the duplicates, so that an older answer is dropped
  // and a decision can tell whether its own refresh already read them.
  let duplicateReads = 0;

  // A near title is a remark about the pair, not something the two share.
  function describeEvidence(evidence, strong) {
    const kinds = Array.isArray(evidence) ? evidence.map(text) : [];
    const named = kinds.filter((kind) => kind !== 'title-near')
      .map((kind) => (Object.prototype.hasOwnProperty.call(EVIDENCE_NAMES, kind) ? EVIDENCE_NAMES[kind] : kind));
    let sentence = named.length === 0 ? 'Nearly the same title, same first author'
      : 'Same ' + named.join(' and ') + (kinds.includes('title-near') ? ', and nearly the same title' : '');
    if (!strong) sentence += '. Check these two before merging.';
    return sentence;
  }

  function loadDuplicates() {
    if (!state.library) return Promise.resolve();
    const read = ++duplicateReads;
    const library = state.library;
    state.duplicatesLoading = true;
    drawDuplicates();
    const current = () => read === duplicateReads && library === state.library;
    return invoke('list_duplicates').then((pairs) => {
      if (!current()) return;
      state.duplicates = Array.isArray(pairs) ? pairs : [];
    }, (error) => {
      if (!current()) return;
      state.duplicates = [];
      say('Could not look for duplicates: ' + errorText(error));
    }).then(() => {
      if (!current()) return;
      state.duplicatesLoading = false;
      drawDuplicates();
    });
  }

  function strongPairs() {
    return (state.duplicates || []).filter((pair) => pair.strong === true);
  }

  function drawDuplicates() {
    const pairs = state.duplicates || [];
    const loading = state.duplicatesLoading === true;
    const badge = $('duplicate-count');
    badge.textContent = String(pairs.length);
    badge.hidden = pairs.length === 0;

    const strong = strongPairs().length;
    let summary = 'No duplicates found.';
    if (loading) summary = 'Looking for duplicates…';
    else if (pairs.length > 0) {
      summary = count(pairs.length, 'One possible duplicate', '{n} possible duplicates') +
        (strong > 0 ? ', ' + strong + ' sharing a DOI or another identifier' : '');
    }
    $('duplicates-summary').textContent = summary;
    const mergeStrong = $('merge-strong');
    mergeStrong.hidden = loading || strong === 0;
    mergeStrong.textContent = strong === 1 ? 'Merge the DOI match' : 'Merge all ' + strong + ' DOI matches';
    mergeStrong.disabled = state.busy;
    // While a read runs, the cards it may replace offer no decisions.
    $('duplicate-pairs').replaceChildren(...(loading ? [] : pairs.map(pairCard)));
    drawMergedBySync();
  }

  function pairSide(work) {
    const side = node('div', 'pair-side');
    side.appendChild(node('span', 'pair-title', text(work.title) || '(untitled)'));
    side.appendChild(node('span', 'pair-byline',
      [text(work.author), text(work.year)].filter(Boolean).join(', ') || 'No author or year'));
    const files = Number(work.attachments) || 0;
    side.appendChild(node('span', 'pair-kind',
      kindLabel(work.kind) + (files > 0 ? ' · ' + count(files, '1 file', '{n} files') : '')));
    return side;
  }

  function pairCard(pair) {
    const card = node('li', pair.strong === true ? 'pair-card is-strong' : 'pair-card');
    card.appendChild(node('p', 'pair-evidence', describeEvidence(pair.evidence, pair.strong === true)));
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
    const reads = duplicateReads;
    const saved = await write(action, followUp);
    if ((saved || always) && reads === duplicateReads) await loadDuplicates();
    return saved;
  }

  function mergePairs(pairs) {
    if (pairs.length === 0 || state.busy) return Promise.resolve(false);
    const ids = pairs.map((pair) => [pair.a.id, pair.b.id]);
    return decideDuplicates(() => invoke('merge_duplicates', { pairs: ids }), (merged) => {
      const n = Number(merged) || 0;
      say(n === 1 ? 'Merged one pair of references.' : 'Merged ' + n + ' pairs of references.');
    }, false);
  }

  function keepSeparate(pair) {
    if (state.busy) return Promise.resolve(false);
    return decideDuplicates(() => invoke('keep_separate', { a: pair.a.id, b: pair.b.id }),
      () => say('Kept as two references.'), true);
  }

  // ---- Merged while syncing ------------------------------------------------

  const MERGES_KEPT = 200;

  // The merges a sync reported, newest first, before those remembered.
  function rememberMerges(merged) {
    const fresh = (Array.isArray(merged) ? merged : []).filter((m) => m && typeof m === 'object');
    if (fresh.length === 0) return;
    state.mergedBySync = fresh.concat(state.mergedBySync || []).slice(0, MERGES_KEPT);
    drawMergedBySync();
  }

  function drawMergedBySync() {
    const merges = state.mergedBySync || [];
    $('merged-by-sync').hidden = merges.length === 0;
    $('merged-title').textContent = count(merges.length, 'One duplicate merged while syncing', '{n} duplicates merged while syncing');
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
    return write(() => invoke('split_merge', { a: merge.kept, b: merge.folded }), () => {
      state.mergedBySync = (state.mergedBySync || []).filter((entry) => entry !== merge);
      drawMergedBySync();
      say('Split back into two references.');
    });
  }

  // ---- Files ---------------------------------------------------------------

  function fileName(file, otherwise) {
    return text(file && file.name) || otherwise;
  }

  // The shown reference's files, when the list drawn is its own.
  function shownFiles(id) {
    return state.files.id === id ? state.files.items : [];
  }

  function firstToOpen(files) {
    const available = files.filter((file) => file.available === true);
    return available.find((file) => file.media_type === 'application/pdf') || available[0] || null;
  }

  // Not a write: a file opens while a change is saved.
  function openFile(file) {
    const name = fileName(file, 'the file');
    return invoke('open_attachment', { attachment: file.id }).then(
      () => say('Opened ' + name + '.'),
      (error) => say('Could not open ' + name + ': ' + errorText(error)));
  }

  function attachFile(id) {
    const work = id ? workById(id) : null;
    if (!work || isTrashed(work) || state.busy) return Promise.resolve(false);
    return write(() => invoke('attach_file_dialog', { id }), (attached) => {
      say(attached ? 'Attached ' + fileName(attached, 'the file') + '.' : 'No file attached.');
    });
  }

  async function openAttachmentOf(id) {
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
    const pdf = shownFiles(state.detail.id)
      .find((file) => file.media_type === 'application/pdf' && file.available === true);
    if (pdf) openFile(pdf);
  }

  function askDetach(file) {
    if (state.busy) return;
    state.files.detaching = file;
    const dialog = $('detach-dialog');
    $('detach-note').textContent = 'Remove “' + fileName(file, 'this file') +
      '” from this reference? The file itself stays in the library.';
    dialog.querySelector('.dialog-status').textContent = '';
    openDialog('detach-dialog');
    dialog.querySelector('[data-close]').focus();
  }

  function detachFile() {
    const file = state.files.detaching;
    if (!file || state.busy) return Promise.resolve(false);
    const name = fileName(file, 'the file');
    return write(() => invoke('detach_attachment', { attachment: file.id }), () => {
      closeDialog('detach-dialog');
      say('Removed ' + name + ' from this reference. The file stays in the library.');
    });
  }

  // ---- Opening a library ---------------------------------------------------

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

  function wireFiles() {
    $('merge-strong').addEventListener('click', () => mergePairs(strongPairs()));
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
    onClosed(detach, () => { state.files.detaching = null; });
    $('btn-open').addEventListener('click', openLibrary);
  }

  // ---- Sync reports and the account panel ------------------------------------

  const STAYS_HERE = 'This library stays on this computer.';

  // Takes on what a sync of `library` decided by itself (a library opened
  // meanwhile keeps its id); answers whether the lists must be read again.
  function takeOnReport(report, library) {
    const adopted = report.adopted && typeof report.adopted === 'object' ? report.adopted : null;
    if (adopted) {
      if (state.library === library) takeOnLibraryId(text(adopted.id));
      say('This computer is now on ' + (text(adopted.name) || 'your library') + ', the library in your account.');
    }
    if (Array.isArray(report.choices) && report.choices.length > 0) openLibraryChoice(report.choices);
    const merged = Array.isArray(report.merged) ? report.merged : [];
    if (merged.length > 0) {
      rememberMerges(merged);
      say(count(merged.length, 'One duplicate merged while syncing. See Duplicates to split it again.',
        '{n} duplicates merged while syncing. See Duplicates to split them again.'));
    }
    const moved = Number(report.received) > 0 || Number(report.files_received) > 0 || merged.length > 0;
    return !!adopted || moved;
  }

  function librarySize(bytes) {
    const n = Number(bytes);
    if (!Number.isFinite(n) || n <= 0) return 'empty';
    return Math.max(1, Math.round(n / 1024)) + ' KB in your account';
  }

  function openLibraryChoice(choices) {
    const dialog = $('library-dialog');
    if (dialog.open) return;
    $('library-note').textContent = count(choices.length,
      'Your account keeps a library this computer has not seen. References written here so far join it.',
      'Your account keeps {n} libraries. Pick the one this computer is a copy of; references written here so far join it.');
    const buttons = choices.filter((c) => c && typeof c === 'object').map((choice) => {
      const button = node('button', 'library-choice');
      button.type = 'button';
      button.append(node('span', 'library-choice-name', text(choice.name) || 'Library'),
        node('span', 'library-choice-size', librarySize(choice.bytes)));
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
  let accountSyncRead = 0;

  function drawAccountSync(on) {
    $('account-sync-row').hidden = false;
    $('account-sync').checked = on;
    $('account-sync-note').hidden = on;
  }

  function readAccountSync() {
    if (!state.library) return Promise.resolve();
    const mine = ++accountSyncRead;
    return invoke('library_syncs').then((on) => {
      if (mine === accountSyncRead) drawAccountSync(on === true);
    }, () => {
      if (mine === accountSyncRead) $('account-sync-row').hidden = true;
    });
  }

  async function changeAccountSync() {
    const box = $('account-sync');
    const on = box.checked;
    ++accountSyncRead;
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
    return invoke('connection_at_login').then((on) => {
      box.checked = on === true;
      box.disabled = false;
    }, () => {
      box.disabled = true;
    });
  }

  async function changeConnectionAtLogin() {
    const box = $('connection-at-login');
    const wanted = box.checked;
    box.disabled = true;
    try {
      const on = (await invoke('set_connection_at_login', { on: wanted })) === true;
      box.checked = on;
      say(on ? 'Word and Writer can now reach your library after Zavo closes.'
        : 'The connection will no longer start when you sign in. It stops when you sign out.');
    } catch (error) {
      box.checked = !wanted;
      say('Could not change that: ' + errorText(error));
    } finally {
      box.disabled = false;
    }
  }

  function readWriterButton() {
    const button = $('install-writer');
    return invoke('writer_extension_installed').then((installed) => {
      button.hidden = installed !== true && installed !== false;
      button.textContent = installed === true ? 'Update VeskCite in LibreOffice Writer' : 'Add VeskCite to LibreOffice Writer';
    }, () => {
      button.hidden = true;
    });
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

  function wireAccountPanel() {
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

  // ---- Wiring --------------------------------------------------------------

  function onRowKey(event) {
    const row = event.target;
    if (!(row instanceof HTMLTableRowElement) || !row.classList.contains('work')) return;
    const drawn = [...$('works').children];
    const index = drawn.indexOf(row);
    const total = rowsLeft ? rowsLeft.rows.length : drawn.length;
    const line = state.layout === 'grid' ? cardsPerLine(drawn) : 1;
    let next = null;
    switch (event.key) {
      case 'Enter':
      case ' ':
        event.preventDefault();
        selectWork(row.dataset.id, true);
        return;
      case 'ArrowDown': next = index + line; break;
      case 'ArrowUp': next = index - line; break;
      case 'ArrowRight': if (state.layout === 'grid') next = index + 1; break;
      case 'ArrowLeft': if (state.layout === 'grid') next = index - 1; break;
      case 'Home': next = 0; break;
      case 'End': next = total - 1; break;
      default: return;
    }
    if (next === null) return;
    event.preventDefault();
    next = Math.min(total - 1, Math.max(0, next));
    if (next === index) return;
    drawRowsThrough(next);
    selectWork($('works').children[next].dataset.id, true);
  }

  // ---- Changes -------------------------------------------------------------

  const NOT_REFRESHED = 'Saved, but the library could not be refreshed. Select the current view to try again.';

  // The open dialog that shows a change's failure beside the status line.
  function openDialogStatus() {
    for (const id of ['collection-dialog', 'detach-dialog', 'filing-dialog']) {
      if ($(id).open) return $(id).querySelector('.dialog-status');
    }
    return null;
  }

  // Resolved when busy ends next: after the pending notes' flush has started.
  const idleWaiters = [];
  function whenIdle() {
    return new Promise((resolve) => idleWaiters.push(resolve));
  }

  function setBusy(on) {
    state.busy = on;
    for (const element of document.querySelectorAll('[data-write]')) element.disabled = on;
    for (const element of $('create-dialog').querySelectorAll('input, select, textarea, button')) element.disabled = on;
    for (const button of $('detach-dialog').querySelectorAll('.dialog-actions button')) button.disabled = on;
    $('btn-open').disabled = on;
    $('btn-import').disabled = on;
    // Controls with conditions of their own are drawn again over the blanket.
    drawNoteStatus();
    drawWorks();
    drawCollections();
    drawFilingState(state.detail);
    drawAttachmentList();
    // Pending notes wait for the work that ends here to finish.
    if (!on) Promise.resolve().then(flushNotes);
    if (!on) for (const resolve of idleWaiters.splice(0)) resolve();
    drawBulk();
    drawFiling();
  }

  // One change at a time: the action's commands run one after another, the
  // lists are read again, and a sync follows a few seconds later. Answers
  // whether the change was saved; a change asked for while busy is ignored.
  async function write(action, followUp) {
    if (state.busy) return false;
    const focused = document.activeElement;
    const mark = focused && focused.getAttribute ? focused.getAttribute('data-focus') : null;
    setBusy(true);
    say('');
    for (const id of ['filing-dialog', 'collection-dialog']) $(id).querySelector('.dialog-status').textContent = '';
    let saved = false;
    try {
      const result = await action();
      if (followUp) followUp(result);
      saved = true;
    } catch (error) {
      const message = 'Could not save: ' + errorText(error);
      say(message);
      const status = openDialogStatus();
      if (status) status.textContent = message;
    }
    if (saved) {
      const before = $('status').textContent;
      if (!(await refresh())) say(NOT_REFRESHED);
      else if ($('status').textContent !== before) say(before);
      syncSoon(4000);
    }
    setBusy(false);
    const again = mark ? document.querySelector('[data-focus="' + CSS.escape(mark) + '"]') : null;
    if (again) again.focus();
    return saved;
  }

  // ---- Toast and questions ---------------------------------------------------

  let toastTimer = null;

  function toast(message, label, action) {
    clearTimeout(toastTimer);
    const element = node('div', 'toast');
    element.setAttribute('role', 'status');
    element.appendChild(node('span', 'toast-message', message));
    if (label) {
      const button = node('button', 'toast-action', label);
      button.type = 'button';
      button.addEventListener('click', () => {
        clearTimeout(toastTimer);
        element.remove();
        action();
      });
      element.appendChild(button);
    }
    $('toast-container').replaceChildren(element);
    toastTimer = setTimeout(() => element.remove(), 8000);
  }

  // A dialog's close event comes a task after it closes; opened again by
  // then, the dialog keeps its state and the event is not its own.
  function onClosed(dialog, handler) {
    const listener = () => { if (!dialog.open) handler(); };
    dialog.addEventListener('close', listener);
    return listener;
  }

  let answerConfirm = null;

  // Cancel holds the focus, so Enter alone never deletes; only the action
  // button answers yes.
  function confirmDanger(title, note, actionLabel) {
    const dialog = $('confirm-dialog');
    $('confirm-title').textContent = title;
    dialog.querySelector('.dialog-body').replaceChildren(node('p', 'confirm-note', note));
    const actions = dialog.querySelector('.dialog-actions');
    for (const old of actions.querySelectorAll('.confirm-action')) old.remove();
    const confirm = node('button', 'confirm-action danger', actionLabel);
    confirm.type = 'button';
    confirm.addEventListener('click', () => dialog.close('yes'));
    actions.appendChild(confirm);
    dialog.returnValue = '';
    // Asked again at once, the last asking's close must not answer this one.
    if (answerConfirm) answerConfirm(false);
    return new Promise((resolve) => {
      const answer = (yes) => {
        dialog.removeEventListener('close', onClose);
        if (answerConfirm === answer) answerConfirm = null;
        resolve(yes);
      };
      const onClose = onClosed(dialog, () => answer(dialog.returnValue === 'yes'));
      answerConfirm = answer;
      openDialog('confirm-dialog');
      actions.querySelector('[data-close]').focus();
    });
  }

  // ---- Trash ---------------------------------------------------------------

  function moveToTrash(ids) {
    if (ids.length === 0 || state.busy) return Promise.resolve(false);
    const n = ids.length;
    return write(() => invoke('set_trashed_many', { ids, trashed: true }), () => {
      const message = count(n, 'Moved to Trash', 'Moved {n} to Trash');
      say(message);
      toast(message, 'Undo', () => restoreWorks(ids, true));
    });
  }

  function restoreWorks(ids, undo) {
    if (ids.length === 0 || state.busy) return Promise.resolve(false);
    const n = ids.length;
    return write(() => invoke('set_trashed_many', { ids, trashed: false }), () => {
      say(undo ? count(n, 'Put back from the Trash.', 'Put {n} back from the Trash.')
        : count(n, 'Restored.', 'Restored {n} references.'));
    });
  }

  async function deletePermanently(ids) {
    if (ids.length === 0 || state.busy) return false;
    const n = ids.length;
    const yes = await confirmDanger(
      count(n, 'Delete this reference permanently?', 'Delete {n} references permanently?'),
      count(n, 'It is removed from the library. This cannot be undone.', 'They are removed from the library. This cannot be undone.'),
      count(n, 'Delete permanently', 'Delete {n} permanently'));
    if (!yes) return false;
    return write(() => invoke('purge_works', { ids }), () => {
      say(count(n, 'Deleted permanently.', 'Deleted {n} references permanently.'));
    });
  }

  async function emptyTrash() {
    if (state.trash.length === 0 || state.busy) return false;
    const yes = await confirmDanger('Empty the Trash?',
      count(state.trash.length, 'The reference in the Trash is deleted permanently. This cannot be undone.',
        'The {n} references in the Trash are deleted permanently. This cannot be undone.'),
      'Empty Trash');
    if (!yes) return false;
    return write(() => invoke('empty_trash'), (removed) => {
      say(count(Number(removed), 'Deleted 1 reference permanently.', 'Deleted {n} references permanently.'));
    });
  }

  function isTextEntry(element) {
    if (element.isContentEditable) return true;
    const tag = element.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
    if (tag !== 'INPUT') return false;
    return !['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'range', 'color'].includes(element.type);
  }

  function onDeleteKey(event) {
    if (event.key !== 'Delete' || event.defaultPrevented) return;
    if (document.querySelector('dialog[open], [role="menu"]:not([hidden])')) return;
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused !== document.documentElement) {
      if (isTextEntry(focused) || focused.getAttribute('role') === 'listbox') return;
      if (!focused.closest('.records, #reference-detail')) return;
    }
    const ids = chosenVisibleIds();
    if (ids.length === 0) return;
    event.preventDefault();
    if (state.view === 'trash') {
      if (event.shiftKey) deletePermanently(ids);
      else say('In the Trash, Shift+Delete deletes permanently.');
    } else if (event.shiftKey) {
      say('Shift+Delete deletes permanently from the Trash. Delete moves these to the Trash first.');
    } else {
      moveToTrash(ids);
    }
  }

  // ---- Sync scheduling -----------------------------------------------------

  // At most one sync_now is outstanding; requests while it runs become one
  // more sync after it.
  const cloud = { running: false, again: false, soon: null };

  function syncSoon(delay = 4000) {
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

  function twoDigits(n) {
    return String(n).padStart(2, '0');
  }

  function describeSync(report) {
    if (report.message) return text(report.message);
    const sent = Number(report.sent) || 0;
    const received = Number(report.received) || 0;
    const files = (Number(report.files_sent) || 0) + (Number(report.files_received) || 0);
    const parts = [];
    if (sent) parts.push(sent + (sent === 1 ? ' change sent' : ' changes sent'));
    if (received) parts.push(received + (received === 1 ? ' change received' : ' changes received'));
    if (files) parts.push(files + (files === 1 ? ' file copied' : ' files copied'));
    const at = new Date(Number(report.at) || 0);
    return (parts.length ? parts.join(', ') + '. ' : 'Up to date. ') +
      'Last synced at ' + twoDigits(at.getHours()) + ':' + twoDigits(at.getMinutes()) + '.';
  }

  async function syncNow(manual) {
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
      setSyncDot(report.signed_in !== true ? 'offline' : report.ok === true ? 'ok' : 'error', sentence);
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
    if (reread) await refresh();
  }

  function wire() {
    // Unavailable controls only say why, before any other handler sees the click.
    document.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest('[data-unavailable]') : null;
      if (!target) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      say(target.getAttribute('data-unavailable'));
    }, true);

    document.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'k') {
        if (document.querySelector('dialog[open]')) return;
        event.preventDefault();
        $('filter').focus();
        $('filter').select();
      }
    });

    for (const button of document.querySelectorAll('#library-sidebar .nav-row[data-view]')) {
      button.addEventListener('click', () => selectView(button.dataset.view));
    }

    $('filter').addEventListener('input', () => {
      state.query = $('filter').value;
      keepVisibleSelection();
    });

    for (const tab of document.querySelectorAll('.type-tab[data-type]')) {
      tab.addEventListener('click', () => setType(tab.dataset.type));
    }
    $('type-more').addEventListener('click', openTypeDialog);

    for (const button of document.querySelectorAll('[data-sort]')) {
      button.addEventListener('click', () => {
        const field = button.dataset.sort;
        const descending = state.sort.field === field && state.sort.direction === 'asc';
        setSort({ field, direction: descending ? 'desc' : 'asc' });
      });
    }
    $('sort-button').addEventListener('click', openSortDialog);
    for (const input of document.querySelectorAll('input[name="sort-field"]')) input.addEventListener('change', drawSortDialogDirection);
    $('sort-apply').addEventListener('click', () => {
      const field = document.querySelector('input[name="sort-field"]:checked')?.value;
      const direction = document.querySelector('input[name="sort-direction"]:checked')?.value || state.sort.direction;
      closeDialog('sort-dialog');
      setSort({ field, direction });
    });

    for (const button of document.querySelectorAll('dialog [data-close]')) {
      button.addEventListener('click', () => button.closest('dialog').close());
    }

    $('layout-list').addEventListener('click', () => switchLayout('list'));
    $('layout-grid').addEventListener('click', () => switchLayout('grid'));

    const body = $('works');
    body.addEventListener('click', (event) => {
      const row = event.target instanceof Element ? event.target.closest('tr.work') : null;
      if (!row) return;
      if (event.target.classList.contains('row-check')) {
        const ids = new Set(state.selection);
        if (event.target.checked) ids.add(row.dataset.id);
        else ids.delete(row.dataset.id);
        const id = row.dataset.id;
        const order = visibleWorks().map((work) => work.id).filter((w) => ids.has(w));
        chooseSelection(order, false);
        const again = rowElement(id);
        if (again) again.querySelector('.row-check').focus();
        return;
      }
      selectWork(row.dataset.id, true);
    });
    body.addEventListener('keydown', onRowKey);

    $('select-all').addEventListener('change', () => {
      chooseSelection($('select-all').checked ? visibleWorks().map((work) => work.id) : [], false);
    });

    $('detail-details').addEventListener('click', () => switchPanel('abstract'));
    $('detail-notes').addEventListener('click', () => {
      switchPanel('notes');
      $('note-editor').focus();
    });
    const recordTabs = ['abstract', 'metadata', 'notes', 'tags'];
    for (const name of recordTabs) {
      const tab = $('tab-' + name);
      tab.addEventListener('click', () => switchPanel(name));
      tab.addEventListener('keydown', (event) => {
        const at = recordTabs.indexOf(name);
        const to = { ArrowRight: (at + 1) % 4, ArrowLeft: (at + 3) % 4, Home: 0, End: 3 }[event.key];
        if (to === undefined) return;
        event.preventDefault();
        switchPanel(recordTabs[to]);
        $('tab-' + recordTabs[to]).focus();
      });
    }

    window.addEventListener('resize', setUpPanes);

    document.addEventListener('keydown', onDeleteKey);
    $('detail-favourite').addEventListener('click', () => {
      const work = state.detail ? workById(state.detail.id) : null;
      if (work) rowActions.toggleFavourite(work);
    });
    const shown = () => (state.detail ? [state.detail.id] : []);
    $('detail-trash').addEventListener('click', () => moveToTrash(shown()));
    $('detail-restore').addEventListener('click', () => restoreWorks(shown(), false));
    $('detail-purge').addEventListener('click', () => deletePermanently(shown()));
    $('bulk-trash').addEventListener('click', () => moveToTrash(chosenVisibleIds()));
    $('bulk-restore').addEventListener('click', () => restoreWorks(chosenVisibleIds(), false));
    $('bulk-purge').addEventListener('click', () => deletePermanently(chosenVisibleIds()));
    $('empty-trash').addEventListener('click', emptyTrash);
    $('btn-sync').addEventListener('click', () => syncNow(true));
    document.addEventListener('cite-account-changed', () => syncSoon(500));
    wireCitations();
    wireNotes();
    wireMenus();
    wireFiling();
    wireFiles();
    wireAccountPanel();
  }

  function start() {
    fillIcons(document);
    for (const element of document.querySelectorAll('[data-unavailable]')) markUnavailable(element);
    setUpPanes();
    wire();
    const sort = storedSort();
    if (sort) state.sort = sort;
    applyLayout(stored('cite.view') === 'grid' ? 'grid' : 'list');
    const style = stored('cite.style');
    if (style) state.style = style;
    drawWorks();
    drawCollections();
    drawDetail(null);
    switchPanel('abstract');
    setInterval(() => syncNow(false), 120000);
    invoke('open_default_library').then((info) => {
      libraryChanged(info);
      hearWindowNotices();
      return refresh();
    }).catch((error) => say('Could not open the library: ' + errorText(error)));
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
})();
