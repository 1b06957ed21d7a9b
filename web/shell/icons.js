'use strict';
// The shell's icon set: inline SVG on a 24-unit grid, stroked in the current
// colour so every icon follows the text colour and the theme. Only the icons
// this program shows are drawn.
(() => {
  const svg = (body) =>
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
    body +
    '</svg>';
  const path = (d) => '<path d="' + d + '"/>';
  const TRASH =
    'M3 6h18M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6';
  const PAGE = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5';
  const FOLDER = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
  const TWO_SHEETS =
    '<rect x="9" y="9" width="12" height="12" rx="2"/>' +
    path('M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1');

  const ICONS = Object.freeze({
    attach: svg(
      path(
        'M21 11.5l-8.5 8.5a5 5 0 0 1-7-7L14 4.5a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7.5',
      ),
    ),
    check: svg(path('m5 12 5 5 9-10')),
    chevronDown: svg(path('m6 9 6 6 6-6')),
    colour: svg(
      path(
        'M12 3a9 9 0 0 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A4.6 4.6 0 0 0 21 9.8C21 6 17 3 12 3z',
      ) + path('M7.5 11.5h.01M10.5 7.5h.01M15.5 8.5h.01'),
    ),
    copy: svg(TWO_SHEETS),
    cut: svg(
      '<circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/>' +
        path('M20 4 8.1 15.9M14.5 14.5 20 20M8.1 8.1 12 12'),
    ),
    deleteForever: svg(path(TRASH) + path('m10 11 4 4M14 11l-4 4')),
    down: svg(path('M12 5v14M19 12l-7 7-7-7')),
    duplicate: svg(TWO_SHEETS + path('M15 12v6M12 15h6')),
    emptyTrash: svg(path(TRASH) + path('M10 11v6M14 11v6')),
    external: svg(
      path('M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'),
    ),
    fileImport: svg(path(PAGE) + path('M12 11v6M9 14l3 3 3-3')),
    fileOpen: svg(path(PAGE) + path('M9 13h6M9 17h4')),
    find: svg('<circle cx="11" cy="11" r="7"/>' + path('m20 20-4-4')),
    folder: svg(path(FOLDER)),
    folderOpen: svg(
      path(
        'M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1M3 17l2.6-6.2A1.5 1.5 0 0 1 7 10h13a1 1 0 0 1 .9 1.4L18.4 18a1.5 1.5 0 0 1-1.4 1H5a2 2 0 0 1-2-2z',
      ),
    ),
    help: svg(
      '<circle cx="12" cy="12" r="9"/>' +
        path('M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14M12 17h.01'),
    ),
    link: svg(
      path(
        'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
      ),
    ),
    markRead: svg('<circle cx="12" cy="12" r="9"/>' + path('m8 12 3 3 5-6')),
    markUnread: svg(
      '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="3" fill="currentColor"/>',
    ),
    more: svg(path('M5 12h.01M12 12h.01M19 12h.01')),
    paste: svg(
      path('M9 4H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-3') +
        '<rect x="9" y="2" width="6" height="4" rx="1"/>',
    ),
    quote: svg(path('M10 7H5v5h4v1a3 3 0 0 1-3 3M20 7h-5v5h4v1a3 3 0 0 1-3 3')),
    redo: svg(path('m15 14 5-5-5-5M20 9H9a5 5 0 0 0 0 10h3')),
    refresh: svg(
      path('M20 11a8 8 0 0 0-14.6-4.5L3 9M3 4v5h5M4 13a8 8 0 0 0 14.6 4.5L21 15M21 20v-5h-5'),
    ),
    rename: svg(path('M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4')),
    restore: svg(path('M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5')),
    selectAll: svg(
      path(
        'M9 3H5a2 2 0 0 0-2 2v4M15 3h4a2 2 0 0 1 2 2v4M9 21H5a2 2 0 0 1-2-2v-4M15 21h4a2 2 0 0 0 2-2v-4',
      ) + path('M8 8h8v8H8z'),
    ),
    star: svg(path('m12 3 2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z')),
    tag: svg(path('M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9zM7.5 7.5h.01')),
    trash: svg(path(TRASH)),
    undo: svg(path('M9 14 4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3')),
    up: svg(path('M12 19V5M5 12l7-7 7 7')),
  });

  function apply(id, name, options) {
    const element = document.getElementById(id);
    const icon = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : null;
    if (!element || !icon) return;
    const text = (element.textContent || '').trim();
    const label = element.getAttribute('title') || text;
    if (!element.hasAttribute('title') && label) element.setAttribute('title', label);
    if (label) element.setAttribute('aria-label', label);
    const keepText = Boolean(options && options.keepText);
    // Our own drawing is the only markup set here; the text goes in as text.
    element.innerHTML = icon;
    if (keepText) {
      const span = document.createElement('span');
      span.textContent = text || label;
      element.append(span);
    }
    element.classList.add('ribbon-icon-btn');
    if (keepText) element.classList.add('with-label');
  }

  const set = Object.freeze({ ICONS, apply });
  window.Icons = set;
  window.ShellIcons = set;
})();
