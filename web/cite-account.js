'use strict';
// The account button and panel of the library window, drawn from the shell's
// Account. Only the newest refresh or action draws, and one action runs at a
// time.
(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  let revision = 0;
  let busy = false;

  const byId = (id) => document.getElementById(id);
  const messageOf = (error) =>
    error !== null && typeof error === 'object' && 'message' in error
      ? String(error.message)
      : String(error);

  function initials(name) {
    const words = name
      .trim()
      .split(/\s+/)
      .filter((word) => word !== '');
    if (words.length === 0) return '';
    // Whole characters, so a letter outside the BMP is never cut in half.
    const first = (word) => Array.from(word)[0];
    let text = first(words[0]);
    if (words.length > 1) text += first(words[words.length - 1]);
    return text.toLocaleUpperCase();
  }

  function personIcon() {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.7');
    svg.setAttribute('aria-hidden', 'true');
    const head = document.createElementNS(SVG, 'circle');
    head.setAttribute('cx', '12');
    head.setAttribute('cy', '8');
    head.setAttribute('r', '4');
    const shoulders = document.createElementNS(SVG, 'path');
    shoulders.setAttribute('d', 'M4 22v-2a8 8 0 0 1 16 0v2');
    svg.append(head, shoulders);
    return svg;
  }

  function setText(id, text) {
    const element = byId(id);
    if (element) element.textContent = text;
  }

  function setHidden(id, hidden) {
    const element = byId(id);
    if (element) element.hidden = hidden;
  }

  function status(text) {
    const line = byId('account-status');
    if (!line) return;
    line.textContent = text;
    line.hidden = text === '';
  }

  function render(account) {
    const signedIn = account !== null && account !== undefined;
    const name = window.Account.displayName(account);
    setText('bs-account-who', signedIn ? name || 'Account' : 'Sign in');
    setHidden('account-signin', signedIn);
    setHidden('account-signout', !signedIn);
    let line;
    if (signedIn) {
      line = 'Signed in' + (name ? ' as ' + name : '') + ' on this computer.';
    } else {
      line = 'Not signed in on this computer.';
      const ended = window.Account.sessionEnded;
      if (ended && ended.reason) line += ' ' + ended.reason;
    }
    setText('account-who', line);
    const box = byId('account-initials');
    if (box) {
      const letters = signedIn ? initials(name) : '';
      box.textContent = letters;
      if (!letters) box.append(personIcon());
    }
    const avatar = byId('account-avatar');
    if (avatar) {
      const label = signedIn ? (name ? 'Account: ' + name : 'Account') : 'Sign in';
      avatar.setAttribute('aria-label', label);
      avatar.title = label;
    }
  }

  async function refresh() {
    const mine = ++revision;
    try {
      const account = await window.Account.refresh();
      if (mine === revision) render(account);
    } catch (error) {
      if (mine === revision) status('Could not read the account: ' + messageOf(error));
    }
  }

  const panel = () => byId('account-panel');
  const panelOpen = () => Boolean(panel() && !panel().hidden);

  function focusShownButton() {
    for (const id of ['account-signin', 'account-signout']) {
      const button = byId(id);
      if (button && !button.hidden) {
        button.focus();
        return;
      }
    }
  }

  function openPanel() {
    panel().hidden = false;
    byId('account-avatar').setAttribute('aria-expanded', 'true');
    focusShownButton();
  }

  function closePanel(restoreFocus) {
    panel().hidden = true;
    const avatar = byId('account-avatar');
    avatar.setAttribute('aria-expanded', 'false');
    if (restoreFocus) avatar.focus();
  }

  function setButtonsDisabled(disabled) {
    for (const id of ['account-signin', 'account-signout']) {
      const button = byId(id);
      if (button) button.disabled = disabled;
    }
  }

  async function act(kind) {
    if (busy) return;
    busy = true;
    // A refresh still under way must not draw over the action.
    ++revision;
    setButtonsDisabled(true);
    try {
      if (kind === 'in') {
        status('Opening your browser to sign in\u2026');
        const account = await window.Account.signIn('cite', 'Zavo', { onStep: status });
        render(account);
        status('Signed in on this computer.');
      } else {
        await window.Account.signOut();
        render(null);
        status('Signed out on this computer.');
      }
      document.dispatchEvent(new CustomEvent('cite-account-changed'));
    } catch (error) {
      status(messageOf(error));
    } finally {
      busy = false;
      setButtonsDisabled(false);
      if (panelOpen()) focusShownButton();
    }
  }

  // The page may give the panel only its frame; what is missing is added, so
  // every id this script draws into is there.
  function ensureMarkup() {
    const make = (tag, id, attributes, text) => {
      const element = document.createElement(tag);
      element.id = id;
      for (const [name, value] of Object.entries(attributes || {}))
        element.setAttribute(name, value);
      if (text) element.textContent = text;
      return element;
    };
    const avatar = byId('account-avatar');
    if (!byId('account-initials'))
      avatar.append(make('span', 'account-initials', { class: 'account-initials' }));
    if (byId('account-who') && byId('account-signin') && byId('account-signout')) return;
    const body = panel().querySelector('.account-body') || panel();
    const head = document.createElement('div');
    head.className = 'account-head';
    if (!byId('bs-account-who'))
      head.append(make('h2', 'bs-account-who', { class: 'account-name' }));
    if (!byId('account-close')) {
      head.append(
        make(
          'button',
          'account-close',
          { type: 'button', class: 'account-close', 'aria-label': 'Close' },
          '\u00d7',
        ),
      );
    }
    const parts = [head];
    if (!byId('account-who')) parts.push(make('p', 'account-who', { class: 'account-who' }));
    if (!byId('account-status'))
      parts.push(
        make('p', 'account-status', { class: 'account-status', role: 'status', hidden: '' }),
      );
    const actions = document.createElement('div');
    actions.className = 'account-actions';
    if (!byId('account-signin'))
      actions.append(
        make('button', 'account-signin', { type: 'button', class: 'btn-primary' }, 'Sign in'),
      );
    if (!byId('account-signout'))
      actions.append(
        make('button', 'account-signout', { type: 'button', class: 'btn-secondary' }, 'Sign out'),
      );
    parts.push(actions);
    body.prepend(...parts);
  }

  function start() {
    if (!window.Account || !byId('account-avatar') || !panel()) return;
    ensureMarkup();
    render(null);
    const avatar = byId('account-avatar');
    avatar.addEventListener('click', () => (panelOpen() ? closePanel(true) : openPanel()));
    const close = byId('account-close');
    if (close) close.addEventListener('click', () => closePanel(true));
    const signin = byId('account-signin');
    if (signin) signin.addEventListener('click', () => act('in'));
    const signout = byId('account-signout');
    if (signout) signout.addEventListener('click', () => act('out'));
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !panelOpen()) return;
      event.preventDefault();
      closePanel(true);
    });
    document.addEventListener('click', (event) => {
      if (!panelOpen()) return;
      const area = avatar.closest('.account-area') || document.querySelector('.account-area');
      if (area && area.contains(event.target)) return;
      if (!area && (avatar.contains(event.target) || panel().contains(event.target))) return;
      closePanel(false);
    });
    refresh();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
