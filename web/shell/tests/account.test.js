'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createHash } = require('node:crypto');
const { stubBackend, deferred, settle, loadPage, plain } = require('./page.js');

const PANEL = `<!doctype html><html><body>
<div class="account-area">
  <button id="account-avatar" aria-expanded="false"><span id="account-initials"></span></button>
  <div id="account-panel" hidden>
    <h2 id="bs-account-who"></h2>
    <p id="account-who"></p>
    <p id="account-status" hidden></p>
    <button id="account-signin">Sign in</button>
    <button id="account-signout">Sign out</button>
    <button id="account-close">Close</button>
  </div>
</div>
<button id="outside">Elsewhere</button>
</body></html>`;

const ACCOUNT_ONLY = ['shell/account.js'];
const WITH_PANEL = ['shell/account.js', 'cite-account.js'];
const MISMATCH = 'That sign-in did not match the one this app started.';

const signedIn = (body) => ({ status: 200, body });

function panelPage(handlers) {
  const backend = stubBackend(Object.assign({ set_setting: null, get_setting: null }, handlers));
  const window = loadPage({ html: PANEL, scripts: WITH_PANEL, backend });
  const text = (id) => window.document.getElementById(id).textContent;
  return { window, backend, text, byId: (id) => window.document.getElementById(id) };
}

test('the panel shows the name, the initials and the button label of an account', async (t) => {
  const cases = [
    { name: '  Ada   Lovelace ', username: 'ada', heading: 'Ada   Lovelace', initials: 'AL' },
    { name: 'ada', username: '', heading: 'ada', initials: 'A' },
    { name: 'jean paul sartre', username: '', heading: 'jean paul sartre', initials: 'JS' },
    { name: '', username: ' zoe@example.org ', heading: 'zoe', initials: 'Z' },
    {
      name: '\u{1D49C}lice bob',
      username: '',
      heading: '\u{1D49C}lice bob',
      initials: '\u{1D49C}B',
    },
    { name: '', username: '', heading: 'Account', initials: '' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.name || c.username), async () => {
      const page = panelPage({ account_whoami: signedIn({ name: c.name, username: c.username }) });
      await settle();
      assert.equal(page.text('bs-account-who'), c.heading);
      const initials = page.byId('account-initials');
      assert.equal(initials.textContent, c.initials);
      // Without initials the person outline stands in.
      assert.equal(initials.querySelector('svg') !== null, c.initials === '');
      const shown = c.heading === 'Account' ? '' : c.heading.trim();
      assert.equal(
        page.text('account-who'),
        shown ? 'Signed in as ' + shown + ' on this computer.' : 'Signed in on this computer.',
      );
      const label = shown ? 'Account: ' + shown : 'Account';
      assert.equal(page.byId('account-avatar').getAttribute('aria-label'), label);
      assert.equal(page.byId('account-avatar').title, label);
      assert.equal(page.byId('account-signin').hidden, true);
      assert.equal(page.byId('account-signout').hidden, false);
    });
  }
});

test('displayName never shows an e-mail address whole and is empty for nobody', () => {
  const window = loadPage({ scripts: ACCOUNT_ONLY, backend: stubBackend({}) });
  const { displayName } = window.Account;
  assert.equal(displayName(null), '');
  assert.equal(displayName({ name: '  ', username: 'a.b@c.org' }), 'a.b');
  assert.equal(displayName({ name: ' Ravi ', username: 'x@y' }), 'Ravi');
  assert.equal(displayName({ username: '@only.org' }), '');
});

test('a refresh that answers after a sign-in has begun does not draw', async () => {
  const whoami = deferred();
  const begin = deferred();
  const page = panelPage({
    account_whoami: () => whoami.promise,
    begin_sign_in: () => begin.promise,
  });
  await settle();
  page.byId('account-signin').click();
  await settle();
  whoami.resolve(signedIn({ name: 'Late Answer', username: '' }));
  await settle();
  assert.equal(page.text('account-who'), 'Not signed in on this computer.');
  assert.equal(page.text('account-status'), 'Opening your browser to sign in\u2026');
  begin.reject('Could not listen: Address already in use');
  await settle();
  assert.equal(page.text('account-status'), 'Could not listen: Address already in use');
  assert.equal(page.byId('account-signin').disabled, false);
});

test('clicking sign-in twice starts one sign-in', async () => {
  const begin = deferred();
  const page = panelPage({
    account_whoami: { status: 0, body: null },
    begin_sign_in: () => begin.promise,
  });
  await settle();
  page.byId('account-signin').click();
  page.byId('account-signin').click();
  await settle();
  assert.equal(page.backend.named('begin_sign_in').length, 1);
  assert.equal(page.byId('account-signin').disabled, true);
  assert.equal(page.byId('account-signout').disabled, true);
});

test('after a 401 the line gives the reason, and a sign-out clears it', async () => {
  let changed = 0;
  const page = panelPage({
    account_whoami: { status: 401, body: { error: 'Not signed in.' } },
    account_sign_out: null,
  });
  page.window.document.addEventListener('cite-account-changed', () => {
    changed += 1;
  });
  await settle();
  assert.equal(
    page.text('account-who'),
    'Not signed in on this computer. The site no longer recognises this device.',
  );
  assert.equal(page.text('bs-account-who'), 'Sign in');
  assert.equal(page.byId('account-avatar').getAttribute('aria-label'), 'Sign in');
  assert.ok(page.window.Account.sessionEnded.at > 0);
  page.byId('account-signout').click();
  await settle();
  assert.equal(page.text('account-who'), 'Not signed in on this computer.');
  assert.equal(page.text('account-status'), 'Signed out on this computer.');
  assert.equal(page.window.Account.sessionEnded, null);
  assert.equal(changed, 1);
});

test('a failed sign-out at the site still signs this computer out', async () => {
  const page = panelPage({
    account_whoami: signedIn({ name: 'Ada', username: 'ada' }),
    account_sign_out: () => Promise.reject('Could not reach account.veskoffice.org.'),
  });
  await settle();
  page.byId('account-signout').click();
  await settle();
  assert.equal(page.text('account-status'), 'Signed out on this computer.');
});

test('the panel opens and closes with the button, Escape and a click outside', async () => {
  const page = panelPage({ account_whoami: { status: 0, body: null } });
  await settle();
  const avatar = page.byId('account-avatar');
  avatar.click();
  assert.equal(page.byId('account-panel').hidden, false);
  assert.equal(avatar.getAttribute('aria-expanded'), 'true');
  assert.equal(page.window.document.activeElement, page.byId('account-signin'));
  const escape = new page.window.KeyboardEvent('keydown', {
    key: 'Escape',
    bubbles: true,
    cancelable: true,
  });
  page.window.document.dispatchEvent(escape);
  assert.equal(escape.defaultPrevented, true);
  assert.equal(page.byId('account-panel').hidden, true);
  assert.equal(page.window.document.activeElement, avatar);
  avatar.click();
  page.byId('account-who').click();
  assert.equal(page.byId('account-panel').hidden, false, 'a click inside keeps it open');
  page.byId('outside').click();
  assert.equal(page.byId('account-panel').hidden, true);
  assert.equal(avatar.getAttribute('aria-expanded'), 'false');
  assert.notEqual(
    page.window.document.activeElement,
    avatar,
    'the focus stays where the click put it',
  );
});

test('site takes the setting without trailing slashes, else the built-in site', async (t) => {
  const cases = [
    [' \t ', 'DEFAULT'],
    [42, 'DEFAULT'],
    [null, 'DEFAULT'],
    ['https://example.org//', 'https://example.org'],
    [' https://example.org/ ', ' https://example.org/ '],
  ];
  for (const [stored, wanted] of cases) {
    await t.test(JSON.stringify(stored), async () => {
      const window = loadPage({
        scripts: ACCOUNT_ONLY,
        backend: stubBackend({ get_setting: stored }),
      });
      const site = await window.Account.site();
      assert.equal(site, wanted === 'DEFAULT' ? window.Account.DEFAULT_SITE : wanted);
    });
  }
  const refused = loadPage({ scripts: ACCOUNT_ONLY, backend: stubBackend({}) });
  assert.equal(await refused.Account.site(), refused.Account.DEFAULT_SITE);
});

test("the built-in site is the backend's", { skip: !process.env.VESK_DEFAULT_ACCOUNT_SITE }, () => {
  const window = loadPage({ scripts: ACCOUNT_ONLY });
  assert.equal(window.Account.DEFAULT_SITE, process.env.VESK_DEFAULT_ACCOUNT_SITE);
});

test('refresh keeps only the name, the username and the time of a good answer', async () => {
  const backend = stubBackend({
    account_whoami: signedIn({
      username: 'ada@example.org',
      name: 'Ada',
      plan: 'pro',
      token: 'not-for-the-page',
    }),
    set_setting: null,
  });
  const window = loadPage({ scripts: ACCOUNT_ONLY, backend });
  const account = await window.Account.refresh();
  assert.equal(account.plan, 'pro', 'the answer goes to the caller unchanged');
  const [write] = backend.named('set_setting');
  assert.equal(write.args.key, 'accountState');
  assert.deepEqual(Object.keys(write.args.value), ['username', 'name', 'at']);
  assert.equal(write.args.value.username, 'ada@example.org');
  assert.equal(write.args.value.name, 'Ada');
  assert.equal(typeof write.args.value.at, 'number');
});

test('refresh answers the remembered account when the site cannot be asked', async (t) => {
  const kept = { username: 'ada', name: 'Ada', at: 1 };
  const cases = [
    {
      why: 'offline',
      whoami: () => Promise.reject('Could not reach account.veskoffice.org.'),
      state: kept,
      cache: null,
      wanted: kept,
    },
    { why: 'a 503', whoami: { status: 503, body: null }, state: null, cache: kept, wanted: kept },
    {
      why: 'a failed save',
      whoami: signedIn({ name: 'New' }),
      save: () => Promise.reject('The settings file could not be written.'),
      state: kept,
      cache: null,
      wanted: kept,
    },
    {
      why: 'nothing remembered',
      whoami: { status: 500, body: null },
      state: 'text',
      cache: [1],
      wanted: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const backend = stubBackend({
        account_whoami: c.whoami,
        set_setting: c.save || null,
        get_setting: ({ key }) => (key === 'accountState' ? c.state : c.cache),
      });
      const window = loadPage({ scripts: ACCOUNT_ONLY, backend });
      assert.deepEqual(plain(await window.Account.refresh()), c.wanted);
    });
  }
});

test('destinations is always a list and notes a site without streaming', async (t) => {
  const cases = [
    { why: 'signed out', answer: { status: 0, body: null }, wanted: [], reason: false },
    { why: 'no streaming', answer: { status: 404, body: null }, wanted: [], reason: true },
    {
      why: 'a list',
      answer: { status: 200, body: { destinations: [{ id: 'a' }] } },
      wanted: [{ id: 'a' }],
      reason: false,
    },
    { why: 'no list', answer: { status: 200, body: {} }, wanted: [], reason: false },
    { why: 'offline', answer: () => Promise.reject('offline'), wanted: [], reason: false },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const backend = stubBackend({ account_destinations: c.answer });
      const window = loadPage({ scripts: ACCOUNT_ONLY, backend });
      assert.deepEqual(plain(await window.Account.destinations()), c.wanted);
      assert.equal(window.Account.streamingUnavailable !== null, c.reason);
      assert.deepEqual(
        backend.calls.map((call) => call.cmd),
        ['account_destinations'],
      );
    });
  }
});

test('without the desktop app every call rejects with one sentence', async () => {
  const window = loadPage({ scripts: ACCOUNT_ONLY });
  await assert.rejects(window.Account.signIn('cite', 'Zavo'), {
    message: 'this needs the desktop app',
  });
  assert.equal(await window.Account.refresh(), null);
});

// A sign-in against a stub backend whose browser comes back with `callback`,
// given the state the page sent.
async function signInWith(callback, extra = {}) {
  let url = null;
  const backend = stubBackend(
    Object.assign(
      {
        get_setting: ({ key }) => (key === 'accountSite' ? 'http://127.0.0.1:8123/' : null),
        begin_sign_in: 40123,
        open_in_browser: ({ url: opened }) => {
          url = new URL(opened);
          return null;
        },
        await_sign_in: () => callback(url.searchParams.get('state')),
        cancel_sign_in: null,
        account_exchange: null,
        account_whoami: signedIn({ username: 'person@example.org', name: 'Person' }),
        set_setting: null,
      },
      extra,
    ),
  );
  // The engine's older platform text; its first word names the platform.
  const before = (w) => Object.defineProperty(w.navigator, 'platform', { value: 'Linux x86_64' });
  const window = loadPage({ scripts: ACCOUNT_ONLY, backend, before });
  const steps = [];
  const outcome = window.Account.signIn('cite', 'Zavo', {
    onStep: (line) => steps.push(line),
  }).then(
    (account) => ({ account }),
    (error) => ({ error: typeof error === 'string' ? error : error.message }),
  );
  return { backend, steps, url: () => url, ...(await outcome) };
}

test('the state is checked before anything the browser brought back', async (t) => {
  const cases = [
    {
      why: 'an error with a wrong state',
      cb: () => ({ code: null, state: 'forged', error: 'Evil' }),
      error: MISMATCH,
    },
    {
      why: 'a code with a wrong state',
      cb: () => ({ code: 'c', state: 'forged', error: null }),
      error: MISMATCH,
    },
    { why: 'no state', cb: () => ({ code: 'c', state: null, error: null }), error: MISMATCH },
    { why: 'an empty state', cb: () => ({ code: 'c', state: '', error: 'Evil' }), error: MISMATCH },
    { why: 'not a record', cb: () => null, error: MISMATCH },
    {
      why: 'the site refused',
      cb: (s) => ({ code: null, state: s, error: 'Access denied!' }),
      error: 'Access denied!',
    },
    {
      why: 'a code and an error',
      cb: (s) => ({ code: 'c', state: s, error: 'Access denied!' }),
      error: 'Access denied!',
    },
    {
      why: 'an empty code',
      cb: (s) => ({ code: '', state: s, error: null }),
      error: 'The browser came back without a code.',
    },
    {
      why: 'no code',
      cb: (s) => ({ code: null, state: s, error: null }),
      error: 'The browser came back without a code.',
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const run = await signInWith(c.cb);
      assert.equal(run.error, c.error);
      assert.equal(run.backend.named('account_exchange').length, 0, 'nothing is exchanged');
    });
  }
});

test('a matching callback exchanges the code with the verifier of the challenge sent', async () => {
  const run = await signInWith((state) => ({ code: 'the-code', state, error: null }));
  assert.equal(run.error, undefined);
  assert.equal(run.account.name, 'Person');
  assert.deepEqual(run.steps, ['Waiting for your browser...', 'Finishing...']);
  const url = run.url();
  assert.equal(url.origin + url.pathname, 'http://127.0.0.1:8123/account/authorize/');
  assert.deepEqual(
    [...url.searchParams.keys()],
    ['redirect', 'device', 'app', 'challenge', 'state'],
  );
  assert.equal(url.searchParams.get('redirect'), 'http://127.0.0.1:40123/callback');
  assert.equal(url.searchParams.get('device'), 'Zavo on Linux');
  assert.equal(url.searchParams.get('app'), 'cite');
  assert.match(url.searchParams.get('state'), /^[A-Za-z0-9_-]{22}$/);
  const [exchange] = run.backend.named('account_exchange');
  assert.equal(exchange.args.code, 'the-code');
  assert.match(exchange.args.verifier, /^[A-Za-z0-9_-]{43}$/);
  const challenge = createHash('sha256').update(exchange.args.verifier).digest('base64url');
  assert.equal(url.searchParams.get('challenge'), challenge);
});

test("the sign-in's own failures read as sentences", async (t) => {
  const cases = [
    {
      why: 'the wait failed',
      extra: { await_sign_in: () => Promise.reject('Sign-in timed out. Nothing was changed.') },
      error: 'The sign-in was not completed.',
      cancelled: 1,
    },
    {
      why: 'the listener could not open',
      extra: { begin_sign_in: () => Promise.reject('Could not listen: denied') },
      error: 'Could not listen: denied',
      cancelled: 0,
    },
    {
      why: 'the browser was refused',
      extra: { open_in_browser: () => Promise.reject('That address is not opened.') },
      error: 'That address is not opened.',
      cancelled: 0,
    },
    {
      why: 'the exchange failed',
      extra: { account_exchange: () => Promise.reject('That sign-in code does not match.') },
      error: 'That sign-in code does not match.',
      cancelled: 0,
    },
    {
      why: 'the exchange failed without words',
      extra: { account_exchange: () => Promise.reject(new Error('')) },
      error: 'The site would not issue a token.',
      cancelled: 0,
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const run = await signInWith((state) => ({ code: 'c', state, error: null }), c.extra);
      assert.equal(run.error, c.error);
      assert.equal(run.backend.named('cancel_sign_in').length, c.cancelled);
    });
  }
});

test('a panel given only its frame gets the parts the script draws into', async () => {
  const html =
    '<!doctype html><html><body><div class="account-area"><button id="account-avatar"></button>' +
    '<div id="account-panel" hidden><div class="account-body"></div><p id="kept">Keep this</p></div></div></body></html>';
  const backend = stubBackend({
    account_whoami: signedIn({ name: 'Ada Lovelace' }),
    set_setting: null,
  });
  const window = loadPage({ html, scripts: WITH_PANEL, backend });
  await settle();
  const byId = (id) => window.document.getElementById(id);
  assert.equal(byId('account-initials').textContent, 'AL');
  assert.equal(byId('bs-account-who').textContent, 'Ada Lovelace');
  assert.equal(byId('account-who').textContent, 'Signed in as Ada Lovelace on this computer.');
  assert.equal(byId('account-signin').hidden, true);
  assert.equal(byId('kept').textContent, 'Keep this');
  byId('account-avatar').click();
  byId('account-close').click();
  assert.equal(byId('account-panel').hidden, true);
});
