// The framework's global API object for the shell's own pages. The invoke
// function keeps its own references to fetch and JSON, so a page that
// replaces them later cannot redirect or read the shell's calls.
(function () {
  'use strict';
  if (window.__MVFW__) return;
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const key = '@INVOKE_KEY@';
  const base = '@IPC_BASE@';

  async function invoke(command, args) {
    const response = await send(base + encodeURIComponent(String(command)), {
      method: 'POST',
      body: stringify(args === undefined ? {} : args),
      headers: { 'Content-Type': 'application/json', 'X-MV-Invoke-Key': key },
    });
    const text = await response.text();
    const value = text === '' ? null : parse(text);
    if (response.ok) return value;
    throw value;
  }

  // The components attach their parts to the object, but its core can be
  // neither replaced nor changed, so no page script can step between the
  // bridge and the channel.
  const api = {};
  Object.defineProperty(api, 'core', {
    value: Object.freeze({ invoke }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__MVFW__', {
    value: api,
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
