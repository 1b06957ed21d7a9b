'use strict';
(() => {
  const status = document.getElementById('library-status');
  const api = window.__VESK__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') {
    status.textContent = 'This needs the desktop application.';
    return;
  }
  api.core.invoke('open_default_library', {})
    .then(() => api.core.invoke('list_works', {}))
    .then(
    (rows) => { status.textContent = rows.length === 1 ? '1 reference' : rows.length + ' references'; },
    (error) => { status.textContent = String(error); });
})();
