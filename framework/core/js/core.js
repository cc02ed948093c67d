// The framework's global API object for the shell's own pages.
//
// What it guarantees: the invoke function keeps its own references, taken
// when this script runs before any script of the page, to everything it
// calls to send a call and read its answer (fetch, queueMicrotask, JSON,
// encodeURIComponent, String, TextDecoder, the reading of a Response and of
// its body stream, and the string methods that cut the answer into lines;
// the lists it keeps have no prototype). A page script that later replaces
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
  const later = window.queueMicrotask.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const create = Object.create;
  const PromiseOf = Promise;
  const Failure = TypeError;
  const Decoder = TextDecoder;
  const decode = TextDecoder.prototype.decode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const readText = Response.prototype.text;
  const isOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const bodyOf = Object.getOwnPropertyDescriptor(Response.prototype, 'body').get;
  const getReader = ReadableStream.prototype.getReader;
  const readChunk = ReadableStreamDefaultReader.prototype.read;
  const key = '@INVOKE_KEY@';
  const base = '@IPC_BASE@';
  const headers = () => ({ 'Content-Type': 'application/json', 'X-MV-Invoke-Key': key });

  // Calls made in one turn of the page's event loop travel as one request,
  // and their answers come back one line each as each call completes, so a
  // burst of calls costs the engine a few requests rather than one each. A
  // call alone in its turn goes as a request of its own. The shell runs a
  // batch's calls in one go on its main thread, so batches are kept small
  // enough that a burst does not hold up the windows between them: a batch
  // holds at most `batchCalls` calls and about `batchChars` characters of names and
  // arguments (within the shell's bounds even when every character takes
  // three bytes); a call larger than `aloneChars` always goes alone, after
  // the batch before it, so the calls still reach the shell in the order
  // they were made.
  const batchCalls = 256;
  const batchChars = 1 << 20;
  const aloneChars = 1 << 16;
  let batch = null;

  // The lists here have no prototype, so no page script can watch them
  // being filled.
  function newBatch() {
    const b = create(null);
    b.count = 0;
    b.chars = 0;
    b.names = create(null);
    b.bodies = create(null);
    b.resolves = create(null);
    b.rejects = create(null);
    return b;
  }

  function flush() {
    const b = batch;
    batch = null;
    if (!b || b.count === 0) return;
    if (b.count === 1) {
      alone(b.names[0], b.bodies[0], b.resolves[0], b.rejects[0]);
    } else {
      together(b);
    }
  }

  function invoke(command, args) {
    let name;
    let body;
    try {
      name = encode(toText(command));
      body = stringify(args === undefined ? {} : args);
    } catch (error) {
      return new PromiseOf((resolve, reject) => reject(error));
    }
    // A value that JSON cannot express is sent as no arguments at all.
    if (body === undefined) body = '';
    return new PromiseOf((resolve, reject) => {
      const size = name.length + body.length;
      if (size > aloneChars) {
        flush();
        alone(name, body, resolve, reject);
        return;
      }
      if (batch && (batch.count === batchCalls || batch.chars + size > batchChars)) flush();
      if (!batch) {
        batch = newBatch();
        later(flush);
      }
      const i = batch.count;
      batch.names[i] = name;
      batch.bodies[i] = body;
      batch.resolves[i] = resolve;
      batch.rejects[i] = reject;
      batch.count = i + 1;
      batch.chars += size;
    });
  }

  async function single(name, body) {
    const response = await send(base + name, { method: 'POST', body, headers: headers() });
    const text = await apply(readText, response, []);
    const value = text === '' ? null : parse(text);
    if (apply(isOk, response, [])) return value;
    throw value;
  }

  async function alone(name, body, resolve, reject) {
    try {
      resolve(await single(name, body));
    } catch (error) {
      reject(error);
    }
  }

  // Sends a batch and settles each call by its line of the answer. Whatever
  // ends the answer early (a refused batch, a failed load, an answer cut
  // short) rejects every call that has no answer yet; none is left waiting.
  async function together(b) {
    const settled = create(null);
    let open = b.count;
    const settle = (i, ok, value) => {
      if (settled[i] || !(i >= 0 && i < b.count)) return;
      settled[i] = true;
      open -= 1;
      (ok ? b.resolves[i] : b.rejects[i])(value);
    };
    const failAll = (error) => {
      for (let i = 0; i < b.count; i += 1) settle(i, false, error);
    };
    try {
      let text = '';
      for (let i = 0; i < b.count; i += 1) text += b.names[i] + '\n' + b.bodies[i] + '\n';
      const response = await send(base + '?batch', { method: 'POST', body: text, headers: headers() });
      if (!apply(isOk, response, [])) {
        const refusal = await apply(readText, response, []);
        failAll(refusal === '' ? null : parse(refusal));
        return;
      }
      const reader = apply(getReader, apply(bodyOf, response, []), []);
      const decoder = new Decoder();
      let pending = '';
      while (open > 0) {
        const chunk = await apply(readChunk, reader, []);
        if (chunk.done) break;
        pending += apply(decode, decoder, [chunk.value, { stream: true }]);
        let start = 0;
        let end;
        while ((end = apply(indexOf, pending, ['\n', start])) >= 0) {
          const line = parse(apply(slice, pending, [start, end]));
          start = end + 1;
          const status = line[1];
          if (status === 0) settle(line[0], false, new Failure('the command was not accepted'));
          else settle(line[0], status >= 200 && status < 300, line[2]);
        }
        pending = apply(slice, pending, [start]);
      }
    } catch (error) {
      failAll(error);
      return;
    }
    failAll(new Failure('the answer ended before every call was answered'));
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
