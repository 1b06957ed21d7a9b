'use strict';
(() => {
  const invoke = window.__VESK__.core.invoke;
  const report = (name, ok, detail) =>
    invoke('report', { line: (ok ? 'ok ' : 'FAIL ') + name + (detail ? ': ' + detail : '') });
  const expectReject = (promise, check) =>
    promise.then(
      (value) => [false, 'resolved with ' + JSON.stringify(value)],
      (error) => [typeof error === 'string' && check(error), String(error)],
    );
  const phase = new URLSearchParams(location.search).get('phase') || 'first';

  async function cases() {
    const results = [];
    const add = async (name, run) => {
      let ok = false,
        detail = '';
      try {
        [ok, detail] = await run();
      } catch (e) {
        detail = 'threw ' + String(e);
      }
      results.push(ok);
      await report(name, ok, ok ? '' : detail);
    };
    if (phase === 'second') {
      await add('localStorage survives a restart', async () => [
        localStorage.getItem('kept') === 'across starts',
        String(localStorage.getItem('kept')),
      ]);
      return results;
    }
    localStorage.setItem('kept', 'across starts');
    await add('a sync reply', async () => {
      const v = await invoke('echo_sync', { value: 'one' });
      return [v === 'one', JSON.stringify(v)];
    });
    await add('an async reply', async () => {
      const v = await invoke('echo_async', { value: 'two' });
      return [v === 'two', JSON.stringify(v)];
    });
    await add('an unknown name is rejected with a string', () =>
      expectReject(invoke('no_such_command', {}), (e) => e.includes('no_such_command')),
    );
    await add('a payload that is not an object is rejected naming the key', () =>
      expectReject(invoke('echo_sync', 'raw bytes'), (e) => e.includes('value')),
    );
    await add('50 sync calls are answered in order', async () => {
      const order = [];
      await Promise.all(
        Array.from({ length: 50 }, (_, i) =>
          invoke('echo_sync', { value: String(i) }).then((v) => order.push(Number(v))),
        ),
      );
      return [order.every((v, i) => v === i) && order.length === 50, order.join(',')];
    });
    await add('a throwing async body is rejected', () =>
      expectReject(invoke('throw_async', {}), (e) => e.includes('throw_async')),
    );
    await add('an inline script does not run', async () => [
      window.inlineScriptRan === undefined,
      '',
    ]);
    await add('a data image loads', async () => {
      const img = document.getElementById('data-image');
      if (!img.complete)
        await new Promise((r) => {
          img.onload = r;
          img.onerror = r;
        });
      return [img.naturalWidth === 1, String(img.naturalWidth)];
    });
    await add('inline styles apply', async () => [
      getComputedStyle(document.body).backgroundColor === 'rgb(1, 2, 3)',
      getComputedStyle(document.body).backgroundColor,
    ]);
    await add('window commands the page may not call are refused', () =>
      expectReject(
        invoke('plugin:window|set_size', { width: 10, height: 10 }),
        (e) => e === 'Command plugin:window|set_size not allowed by ACL',
      ),
    );
    await add('an allowed window command runs', async () => {
      const v = await invoke('plugin:window|is_maximized', {});
      return [v === false, JSON.stringify(v)];
    });
    await add('the secret setting is refused', () =>
      expectReject(invoke('get_setting', { key: 'accountToken' }), () => true),
    );
    await add('crypto.subtle exists', async () => [
      typeof crypto !== 'undefined' && typeof crypto.subtle === 'object' && crypto.subtle !== null,
      '',
    ]);
    await add('a navigation off the scheme is blocked', async () => {
      const before = location.href;
      location.href = 'https://example.invalid/';
      await new Promise((r) => setTimeout(r, 800));
      return [location.href === before && location.protocol === 'veskcite:', location.href];
    });
    await add('a new window is refused', async () => {
      const opened = window.open('veskcite://app/index.html');
      return [opened === null, String(opened)];
    });
    return results;
  }

  cases().then(
    (results) => invoke('done', { ok: results.every(Boolean) }),
    (e) => invoke('done', { ok: false, error: String(e) }),
  );
})();
