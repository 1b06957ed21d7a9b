'use strict';
// The person's account as every program of the suite sees it: signing in
// through the system browser, signing out, who is signed in, and the
// account's streaming destinations. The token never reaches this page: every
// call that needs it is a backend command.
(() => {
  // Must equal the backend's built-in site; a test compares the two.
  const DEFAULT_SITE = 'https://account.veskoffice.org';
  // The window's copy of the backend's sign-out limit; the call is not timed here.
  const SIGN_OUT_WAIT_MS = 4000;
  const SESSION_ENDED = 'The site no longer recognises this device.';
  const NO_STREAMING = 'This site does not serve streaming.';
  const MISMATCH = 'That sign-in did not match the one this app started.';

  let sessionEnded = null;
  let streamingUnavailable = null;

  function invoke(cmd, args) {
    const api = window.__VESK__;
    const call = api && api.core && api.core.invoke;
    if (typeof call !== 'function') return Promise.reject(new Error('this needs the desktop app'));
    try {
      return Promise.resolve(call(cmd, args === undefined ? {} : args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const textOf = (value) => (typeof value === 'string' ? value : '');
  const isGood = (status) => typeof status === 'number' && status >= 200 && status <= 299;

  async function site() {
    try {
      const value = await invoke('get_setting', { key: 'accountSite' });
      if (typeof value === 'string' && value.trim() !== '') return value.replace(/\/+$/, '');
    } catch (_) {
      // An unreadable setting is the same as none.
    }
    return DEFAULT_SITE;
  }

  async function remembered() {
    try {
      for (const key of ['accountState', 'accountCache']) {
        const value = await invoke('get_setting', { key });
        if (isRecord(value)) return value;
      }
    } catch (_) {
      // Nothing to remember from.
    }
    return null;
  }

  function displayName(account) {
    if (!isRecord(account)) return '';
    const name = textOf(account.name).trim();
    if (name) return name;
    const username = textOf(account.username).trim();
    const at = username.indexOf('@');
    // An e-mail address is never shown whole.
    return at >= 0 ? username.slice(0, at) : username;
  }

  async function refresh() {
    try {
      const answer = await invoke('account_whoami', {});
      if (!isRecord(answer) || !answer.status) return null;
      if (answer.status === 401) {
        // The backend has already forgotten the account.
        sessionEnded = { reason: SESSION_ENDED, at: Date.now() };
        return null;
      }
      if (!isGood(answer.status)) return remembered();
      sessionEnded = null;
      const body = answer.body;
      const record = isRecord(body) ? body : {};
      // Exactly these three: nothing credential-like is kept for the page.
      await invoke('set_setting', {
        key: 'accountState',
        value: { username: textOf(record.username), name: textOf(record.name), at: Date.now() },
      });
      return body;
    } catch (_) {
      // Offline, an insecure site or a failed save: the last answer stands.
      return remembered();
    }
  }

  async function whoAmI() {
    const name = displayName(await refresh());
    return name === '' ? null : name;
  }

  async function destinations() {
    let answer;
    try {
      answer = await invoke('account_destinations', {});
    } catch (_) {
      return [];
    }
    if (!isRecord(answer) || !answer.status) return [];
    if (answer.status === 404) {
      streamingUnavailable = { reason: NO_STREAMING, at: Date.now() };
      return [];
    }
    if (!isGood(answer.status)) return [];
    streamingUnavailable = null;
    const body = answer.body;
    return isRecord(body) && Array.isArray(body.destinations) ? body.destinations : [];
  }

  async function signOut() {
    try {
      await invoke('account_sign_out', {});
    } catch (_) {
      // Signing out never shows a failure from the site.
    }
    sessionEnded = null;
  }

  function base64url(bytes) {
    let binary = '';
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function randomBytes(count) {
    const bytes = new Uint8Array(count);
    window.crypto.getRandomValues(bytes);
    return bytes;
  }

  async function sha256(text) {
    const digest = await window.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    return new Uint8Array(digest);
  }

  function platformName() {
    const nav = window.navigator || {};
    const data = nav.userAgentData;
    if (data && typeof data.platform === 'string' && data.platform.trim() !== '')
      return data.platform.trim();
    const older = typeof nav.platform === 'string' ? nav.platform.trim().split(/\s+/)[0] : '';
    return older || 'a computer';
  }

  const messageOf = (error) =>
    typeof error === 'string' ? error : error && error.message ? String(error.message) : '';

  async function signIn(kind, name, options) {
    const onStep = options && typeof options.onStep === 'function' ? options.onStep : () => {};
    const base = await site();
    const port = await invoke('begin_sign_in', {});
    const redirect = 'http://127.0.0.1:' + port + '/callback';
    const verifier = base64url(randomBytes(32));
    const challenge = base64url(await sha256(verifier));
    const state = base64url(randomBytes(16));
    const device = (name ? name + ' on ' : '') + platformName();
    const members = [
      ['redirect', redirect],
      ['device', device],
      ['app', kind || 'page'],
      ['challenge', challenge],
      ['state', state],
    ];
    const query = members.map(([key, value]) => key + '=' + encodeURIComponent(value)).join('&');
    await invoke('open_in_browser', { url: base + '/account/authorize/?' + query });
    onStep('Waiting for your browser...');
    let callback;
    try {
      callback = await invoke('await_sign_in', {});
    } catch (_) {
      try {
        await invoke('cancel_sign_in', {});
      } catch (_) {
        // The listener goes with the next sign-in anyway.
      }
      throw new Error('The sign-in was not completed.');
    }
    onStep('Finishing...');
    const carried = isRecord(callback) ? callback : {};
    // The state first: anything on this computer can reach the listener, so an
    // error text is the site's word only when the state is ours.
    if (typeof carried.state !== 'string' || carried.state === '' || carried.state !== state) {
      throw new Error(MISMATCH);
    }
    if (typeof carried.error === 'string') {
      throw new Error(carried.error || 'The sign-in was not completed.');
    }
    if (typeof carried.code !== 'string' || carried.code === '') {
      throw new Error('The browser came back without a code.');
    }
    try {
      await invoke('account_exchange', { code: carried.code, verifier });
    } catch (error) {
      throw new Error(messageOf(error) || 'The site would not issue a token.');
    }
    return refresh();
  }

  window.Account = Object.freeze({
    signIn,
    signOut,
    refresh,
    whoAmI,
    destinations,
    displayName,
    site,
    get sessionEnded() {
      return sessionEnded;
    },
    get streamingUnavailable() {
      return streamingUnavailable;
    },
    DEFAULT_SITE,
    SIGN_OUT_WAIT_MS,
  });
})();
