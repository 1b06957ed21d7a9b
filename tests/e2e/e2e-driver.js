'use strict';
// Drives the program's page for the end-to-end checks and reports what it
// shows through the test program's e2e_report and e2e_done.
(() => {
  const invoke = window.__VESK__.core.invoke;
  const which = new URLSearchParams(window.location.search).get('case');
  const byId = (id) => document.getElementById(id);
  const textOf = (id) => (byId(id) ? byId(id).textContent : '');
  const report = (name, text) => invoke('e2e_report', { name, text: String(text) });
  const done = (code) => invoke('e2e_done', { code });
  const PROGRESS = new Set([
    '',
    'Opening your browser to sign in\u2026',
    'Waiting for your browser...',
    'Finishing...',
  ]);

  async function until(check, limitMs) {
    const end = Date.now() + limitMs;
    for (;;) {
      const value = check();
      if (value || Date.now() > end) return value;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async function reportPage() {
    const stored = {};
    for (let i = 0; i < window.localStorage.length; i++) {
      const key = window.localStorage.key(i);
      stored[key] = window.localStorage.getItem(key);
    }
    await report('dom', document.documentElement.outerHTML);
    await report('storage', JSON.stringify(stored));
    await report('cookie', document.cookie);
    await report('who', textOf('account-who'));
    await report('status', textOf('account-status'));
  }

  // Signs in with the panel's button and waits for the panel's last word.
  async function signIn() {
    await until(() => byId('account-signin') && textOf('account-who') !== '', 20000);
    byId('account-signin').click();
    await until(
      () =>
        textOf('account-who').startsWith('Signed in as') || !PROGRESS.has(textOf('account-status')),
      90000,
    );
    // The status line has its last word once the action has ended.
    await until(() => !byId('account-signin').disabled, 5000);
    await reportPage();
    await done(0);
  }

  async function titlebar() {
    const root = document.documentElement;
    await until(
      () =>
        root.getAttribute('data-titlebar') === 'system' ||
        document.querySelectorAll('.vo-caption-btn').length > 0,
      20000,
    );
    // The row is drawn; give the install its answer before looking.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const buttons = document.querySelectorAll('.vo-caption-btn');
    const close = document.querySelector('.vo-caption-close');
    await report('mode', root.getAttribute('data-titlebar') || '');
    await report('buttons', String(buttons.length));
    if (close) {
      const box = close.getBoundingClientRect();
      await report(
        'close',
        JSON.stringify({
          x: box.left + box.width / 2,
          y: box.top + box.height / 2,
          ratio: window.devicePixelRatio || 1,
        }),
      );
    }
    // The test clicks Close itself; anything else ends here.
    if (!close || root.getAttribute('data-titlebar') !== 'integrated') await done(1);
  }

  // The panel as a person opens it, signed out, with About unfolded; the test
  // takes its picture and ends the program.
  async function panel() {
    await until(() => byId('account-avatar') && textOf('account-who') !== '', 20000);
    byId('account-avatar').click();
    const fold = document.querySelector('details.about-fold');
    if (fold) fold.open = true;
    await until(
      () => document.querySelector('.about-app') && document.querySelector('.name-in-documents'),
      10000,
    );
    await report('who', textOf('account-who'));
    await report('avatar', byId('account-avatar').getAttribute('aria-label') || '');
    await report('about', (document.querySelector('.about-app') || {}).textContent || '');
    await report('switch', (document.querySelector('.name-in-documents') || {}).textContent || '');
    await report('ready', 'yes');
  }

  const cases = { signin: signIn, injection: signIn, titlebar, panel };
  const run = cases[which];
  const start = () =>
    (run ? run() : done(2)).catch(async (error) => {
      await report('failure', String(error && error.stack ? error.stack : error));
      await done(1);
    });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
