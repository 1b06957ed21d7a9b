'use strict';
// Loaded first: keeps what goes wrong while the library page starts.
(() => {
  const problems = [];
  const resources = [];
  Object.defineProperty(window, '__pageCheckProblems', { value: problems });
  Object.defineProperty(window, '__pageCheckResources', { value: resources });
  window.addEventListener(
    'error',
    (event) => {
      const element = event.target;
      if (element && element !== window && (element.src || element.href))
        resources.push(element.src || element.href);
      else problems.push('error: ' + event.message);
    },
    true,
  );
  document.addEventListener('securitypolicyviolation', (event) =>
    problems.push('policy: ' + event.violatedDirective + ' ' + event.blockedURI),
  );
  const original = console.error;
  console.error = (...args) => {
    problems.push('console: ' + args.map(String).join(' '));
    original.apply(console, args);
  };
})();
