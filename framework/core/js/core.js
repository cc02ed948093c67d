// The framework's global API object for the shell's own pages.
//
// What it guarantees: the invoke function keeps its own references, taken
// when this script runs before any script of the page, to everything it
// calls to send a call and read its answer (fetch, JSON, encodeURIComponent,
// String, and the reading of a Response). A page script that later replaces
// one of those globals can neither redirect the shell's calls, nor read the
// invoke key or the answers through them, nor change what is sent.
//
// What it does not guarantee: the answer travels to its caller through
// ordinary promises, so a script that changes the page's built-in Promise
// machinery can still watch answers on their way. Such a script runs in the
// shell's own origin and could call invoke itself; keeping those out is the
// content policy's job, not this object's.
(function () {
  'use strict';
  if (window.__MVFW__) return;
  const apply = Reflect.apply;
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const readText = Response.prototype.text;
  const isOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const key = '@INVOKE_KEY@';
  const base = '@IPC_BASE@';

  async function invoke(command, args) {
    const response = await send(base + encode(toText(command)), {
      method: 'POST',
      body: stringify(args === undefined ? {} : args),
      headers: { 'Content-Type': 'application/json', 'X-MV-Invoke-Key': key },
    });
    const text = await apply(readText, response, []);
    const value = text === '' ? null : parse(text);
    if (apply(isOk, response, [])) return value;
    throw value;
  }

  // Event handlers of this document by number; the shell names the number
  // when it delivers an event, and handlers end with the document.
  const handlers = new Map();
  let nextHandler = 1;
  function deliver(handler, message) {
    const fn = handlers.get(handler);
    if (fn) fn(message);
  }

  async function listen(event, fn) {
    const handler = nextHandler++;
    handlers.set(handler, fn);
    let id;
    try {
      id = await invoke('plugin:event|listen', { event, handler });
    } catch (error) {
      handlers.delete(handler);
      throw error;
    }
    return () => {
      handlers.delete(handler);
      return invoke('plugin:event|unlisten', { event, id });
    };
  }

  const event = Object.freeze({
    listen,
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload }),
    emitTo: (target, name, payload) => invoke('plugin:event|emit_to', { target, event: name, payload }),
  });

  // The components attach their parts to the object, but its core can be
  // neither replaced nor changed, so no page script can step between the
  // bridge and the channel.
  const api = {};
  Object.defineProperty(api, 'event', { value: event, enumerable: true, writable: false, configurable: false });
  Object.defineProperty(api, 'core', {
    value: Object.freeze({ invoke, deliver }),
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
