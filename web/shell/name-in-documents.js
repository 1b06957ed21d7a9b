'use strict';
// The switch "Put my name in documents I save" and the line under it that says
// which name the next save would record.
(() => {
  const LABEL = 'Put my name in documents I save';
  const OFF = 'Documents you save record no name. The author you set in a document stays.';
  const NO_NAME = 'There is no name to record on this computer, so documents you save record none.';
  const named = (name) => 'Documents you save record ' + name + ' as the last person to save them.';
  const messageOf = (error) =>
    error !== null && typeof error === 'object' && 'message' in error
      ? String(error.message)
      : String(error);

  async function mount(options) {
    const { into, invoke, scope } = options || {};
    if (!into || typeof invoke !== 'function') return null;
    let on;
    try {
      on = await invoke('name_in_documents_get');
    } catch (_) {
      return null;
    }
    const doc = into.ownerDocument;
    const label = doc.createElement('label');
    label.className = 'name-in-documents';
    const input = doc.createElement('input');
    input.type = 'checkbox';
    input.checked = Boolean(on);
    label.append(input, ' ' + LABEL);
    const line = doc.createElement('p');
    line.className = 'backstage-note';
    into.append(label, line);
    if (typeof scope === 'string' && scope !== '') {
      const note = doc.createElement('p');
      note.className = 'backstage-note';
      note.textContent = scope;
      into.append(note);
    }

    // A late answer never overwrites a newer one.
    let latest = 0;
    async function refresh() {
      const mine = ++latest;
      let text;
      if (!input.checked) {
        text = OFF;
      } else {
        try {
          const name = await invoke('name_in_documents_preview');
          text = typeof name === 'string' && name !== '' ? named(name) : NO_NAME;
        } catch (_) {
          text = '';
        }
      }
      if (mine === latest) line.textContent = text;
    }

    input.addEventListener('change', async () => {
      const wanted = input.checked;
      try {
        await invoke('name_in_documents_set', { on: wanted });
      } catch (error) {
        // The file was not written: the box shows what it holds.
        input.checked = !wanted;
        ++latest;
        line.textContent = 'The setting was not saved: ' + messageOf(error);
        return;
      }
      await refresh();
    });
    await refresh();
    return { input, refresh };
  }

  function mountItself() {
    try {
      const api = window.__VESK__;
      const call = api && api.core && api.core.invoke;
      if (typeof call !== 'function') return;
      const host = document.querySelector('[data-name-in-documents]');
      if (!host || host.hasAttribute('data-mounted')) return;
      host.setAttribute('data-mounted', '1');
      const scope = host.getAttribute('data-name-in-documents') || '';
      const invoke = (cmd, args) => call(cmd, args === undefined ? {} : args);
      mount({ into: host, invoke, scope })
        .then((mounted) => {
          if (!mounted || typeof window.IntersectionObserver !== 'function') return;
          // The name follows sign-ins and sign-outs whenever the switch comes into view.
          new window.IntersectionObserver((entries) => {
            if (entries.some((entry) => entry.isIntersecting)) mounted.refresh();
          }).observe(host);
        })
        .catch(() => {});
    } catch (_) {
      // A page without the switch works on.
    }
  }

  window.VeskNameInDocuments = Object.freeze({ mount, LABEL });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', mountItself);
  } else {
    mountItself();
  }
})();
