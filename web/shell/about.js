'use strict';
// The build facts of About, and the same facts as lines for a bug report.
(() => {
  // The name our window layer goes by in About and in the copied lines.
  const FRAMEWORK = 'Framework';
  const COPY = 'Copy details';

  const messageOf = (error) =>
    error !== null && typeof error === 'object' && 'message' in error
      ? String(error.message)
      : String(error);
  const textOf = (value) => (value === null || value === undefined ? '' : String(value));

  function commitText(about, modifiedWords) {
    const state = textOf(about.gitState);
    if (state.startsWith('git failed')) return 'unknown (' + state + ')';
    return textOf(about.commit) + (about.modified === true ? modifiedWords : '');
  }

  function shownTime(text) {
    const value = textOf(text);
    if (value === '') return '';
    const time = new Date(value);
    if (Number.isNaN(time.getTime())) return value;
    return time.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  }

  function engine() {
    const agent = (window.navigator && window.navigator.userAgent) || '';
    const found = agent.match(/AppleWebKit\/[^\s)]+/);
    return found ? found[0].replace('/', ' ') : '';
  }

  function lines(about) {
    const a = about || {};
    const release = textOf(a.release);
    return [
      textOf(a.app) + ' ' + textOf(a.version),
      'VeskOffice ' +
        textOf(a.suiteVersion) +
        (release ? ' (' + release + ')' : ', development build'),
      'Build ' +
        (textOf(a.build) || 'not recorded') +
        ', commit ' +
        commitText(a, ' with uncommitted changes'),
      'Built ' + textOf(a.built) + ' for ' + textOf(a.target) + ' (' + textOf(a.profile) + ')',
      FRAMEWORK + ' ' + textOf(a.framework),
      (window.navigator && window.navigator.userAgent) || '',
    ];
  }

  function factList(doc, rows) {
    const list = doc.createElement('dl');
    list.className = 'about-facts';
    for (const [term, value] of rows) {
      if (value === '') continue;
      const dt = doc.createElement('dt');
      dt.textContent = term;
      const dd = doc.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    }
    return list;
  }

  function paragraph(doc, text) {
    const p = doc.createElement('p');
    p.textContent = text;
    return p;
  }

  async function fill(host) {
    if (!host) return;
    const doc = host.ownerDocument;
    host.textContent = '';
    const api = window.__VESK__;
    const invoke = api && api.core && api.core.invoke;
    if (typeof invoke !== 'function') {
      host.append(paragraph(doc, 'Build details are available in the desktop app.'));
      return;
    }
    let about;
    try {
      about = await invoke('about_info', {});
    } catch (error) {
      host.append(paragraph(doc, 'The build details could not be read: ' + messageOf(error)));
      return;
    }
    const a = about || {};
    host.textContent = '';
    const app = paragraph(doc, textOf(a.app) + ' ' + textOf(a.version));
    app.className = 'about-app';
    host.append(app);
    host.append(
      factList(doc, [
        ['Suite', 'VeskOffice ' + textOf(a.suiteVersion)],
        ['Release', textOf(a.release) || 'Development build'],
      ]),
    );
    const profile = textOf(a.profile);
    const details = doc.createElement('details');
    details.className = 'about-build';
    const summary = doc.createElement('summary');
    summary.textContent = 'Build details';
    details.append(
      summary,
      factList(doc, [
        ['Build', textOf(a.build) || 'not recorded'],
        ['Commit', commitText(a, ' (with uncommitted changes)')],
        ['Committed', shownTime(a.commitDate)],
        ['Built', shownTime(a.built)],
        [
          'Platform',
          textOf(a.target) + (profile && profile !== 'release' ? ', ' + profile + ' build' : ''),
        ],
        [FRAMEWORK, textOf(a.framework)],
        ['Engine', engine()],
      ]),
    );
    host.append(details);
    const copy = doc.createElement('button');
    copy.type = 'button';
    copy.className = 'about-copy';
    copy.textContent = COPY;
    let timer = null;
    copy.addEventListener('click', async () => {
      let said;
      try {
        await window.navigator.clipboard.writeText(lines(a).join('\n'));
        said = 'Copied';
      } catch (_) {
        said = 'Could not reach the clipboard';
      }
      copy.textContent = said;
      clearTimeout(timer);
      timer = setTimeout(() => {
        copy.textContent = COPY;
      }, 2000);
    });
    host.append(copy);
  }

  function bindFolds() {
    for (const fold of document.querySelectorAll('details.about-fold')) {
      fold.addEventListener('toggle', () => {
        if (!fold.open) return;
        fill(fold.querySelector('#about-body') || fold.querySelector('.about-body'));
      });
    }
  }

  window.VeskAbout = Object.freeze({ fill, lines });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', bindFolds);
  } else {
    bindFolds();
  }
})();
