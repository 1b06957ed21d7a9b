'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { stubBackend, settle, loadPage, plain } = require('./page.js');

const RELEASE = {
  app: 'Zavo',
  version: '0.8.0',
  suiteVersion: '0.8.0',
  release: '0.8.0-r19',
  build: '',
  commit: '7868b666b9',
  commitDate: '',
  modified: false,
  gitState: 'clean, from .release-commit',
  built: '',
  target: 'x86_64-pc-windows-msvc',
  profile: 'release',
  framework: 'WebKitGTK 2.44.0',
};
const AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

function aboutPage(backend) {
  const window = loadPage({
    html:
      '<!doctype html><html><body><details class="about-fold"><summary>About</summary>' +
      '<div id="about-body"></div></details></body></html>',
    scripts: ['shell/about.js'],
    backend,
    before: (w) => Object.defineProperty(w.navigator, 'userAgent', { value: AGENT }),
  });
  const host = window.document.getElementById('about-body');
  const rows = () =>
    Object.fromEntries(
      [...host.querySelectorAll('.about-build dt')].map((dt) => [
        dt.textContent,
        dt.nextElementSibling.textContent,
      ]),
    );
  return { window, host, rows };
}

test('the copied lines of a release build', () => {
  const { window } = aboutPage(null);
  assert.deepEqual(plain(window.VeskAbout.lines(RELEASE)), [
    'Zavo 0.8.0',
    'VeskOffice 0.8.0 (0.8.0-r19)',
    'Build not recorded, commit 7868b666b9',
    'Built  for x86_64-pc-windows-msvc (release)',
    'Framework WebKitGTK 2.44.0',
    AGENT,
  ]);
});

test('the commit text of a changed tree and of a failed git', async (t) => {
  const cases = [
    {
      why: 'modified',
      about: { modified: true },
      shown: '7868b666b9 (with uncommitted changes)',
      line: 'commit 7868b666b9 with uncommitted changes',
    },
    {
      why: 'git failed',
      about: { modified: true, gitState: 'git failed: not a repository' },
      shown: 'unknown (git failed: not a repository)',
      line: 'commit unknown (git failed: not a repository)',
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const about = Object.assign({}, RELEASE, c.about);
      const page = aboutPage(stubBackend({ about_info: about }));
      await page.window.VeskAbout.fill(page.host);
      assert.equal(page.rows().Commit, c.shown);
      assert.ok(page.window.VeskAbout.lines(about)[2].endsWith(c.line));
    });
  }
});

test('About leaves out the rows with nothing to say', async () => {
  const page = aboutPage(stubBackend({ about_info: RELEASE }));
  await page.window.VeskAbout.fill(page.host);
  assert.equal(page.host.querySelector('.about-app').textContent, 'Zavo 0.8.0');
  const facts = [...page.host.querySelectorAll(':scope > .about-facts dd')].map(
    (dd) => dd.textContent,
  );
  assert.deepEqual(facts, ['VeskOffice 0.8.0', '0.8.0-r19']);
  assert.equal(page.host.querySelector('.about-build summary').textContent, 'Build details');
  assert.deepEqual(page.rows(), {
    Build: 'not recorded',
    Commit: '7868b666b9',
    Platform: 'x86_64-pc-windows-msvc',
    Framework: 'WebKitGTK 2.44.0',
    Engine: 'AppleWebKit 605.1.15',
  });
});

test('a development build says so and shows its times and profile', async () => {
  const about = Object.assign({}, RELEASE, {
    release: '',
    build: '42',
    commitDate: '2026-12-01T10:00:00Z',
    built: 'yesterday',
    profile: 'debug',
  });
  const page = aboutPage(stubBackend({ about_info: about }));
  await page.window.VeskAbout.fill(page.host);
  const facts = [...page.host.querySelectorAll(':scope > .about-facts dd')].map(
    (dd) => dd.textContent,
  );
  assert.deepEqual(facts, ['VeskOffice 0.8.0', 'Development build']);
  const rows = page.rows();
  assert.equal(rows.Build, '42');
  assert.notEqual(
    rows.Committed,
    about.commitDate,
    'a time that parses is shown in the local form',
  );
  assert.equal(rows.Built, 'yesterday', 'a time that does not parse is shown as written');
  assert.equal(rows.Platform, 'x86_64-pc-windows-msvc, debug build');
  assert.equal(page.window.VeskAbout.lines(about)[1], 'VeskOffice 0.8.0, development build');
});

test('About outside the app, after a failure, and when its fold opens', async () => {
  const outside = aboutPage(null);
  await outside.window.VeskAbout.fill(outside.host);
  assert.equal(outside.host.textContent, 'Build details are available in the desktop app.');

  const failing = aboutPage(stubBackend({ about_info: () => Promise.reject('about_info broke') }));
  await failing.window.VeskAbout.fill(failing.host);
  assert.equal(failing.host.textContent, 'The build details could not be read: about_info broke');

  const backend = stubBackend({ about_info: RELEASE });
  const folded = aboutPage(backend);
  await settle();
  const fold = folded.window.document.querySelector('details');
  for (let i = 0; i < 2; i++) {
    fold.open = true;
    await settle();
    fold.open = false;
    await settle();
  }
  assert.equal(backend.named('about_info').length, 2, 'filled again each time it is opened');
  assert.equal(folded.host.querySelectorAll('.about-app').length, 1);
});

test('Copy details says whether the clipboard took the lines', async (t) => {
  for (const [works, said] of [
    [true, 'Copied'],
    [false, 'Could not reach the clipboard'],
  ]) {
    await t.test(said, async () => {
      const page = aboutPage(stubBackend({ about_info: RELEASE }));
      const written = [];
      Object.defineProperty(page.window.navigator, 'clipboard', {
        value: {
          writeText: (text) =>
            works ? (written.push(text), Promise.resolve()) : Promise.reject(new Error('no')),
        },
      });
      await page.window.VeskAbout.fill(page.host);
      const copy = page.host.querySelector('.about-copy');
      assert.equal(copy.textContent, 'Copy details');
      copy.click();
      await settle();
      assert.equal(copy.textContent, said);
      if (works)
        assert.equal(written[0].split('\n')[3], 'Built  for x86_64-pc-windows-msvc (release)');
    });
  }
});
