// Loads the real bridge script into a fresh vm context that plays the page:
// globalThis is the window, the framework's invoke is a recording stub, and
// console is a stub that keeps what the bridge writes.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const BRIDGE_TEXT = readFileSync(new URL('../../src/bridge/bridge.js', import.meta.url), 'utf8');

// The environment record of a main window, with the 17 keys in their order.
export const SHELL = Object.freeze({
  apiBase: 'https://app.morvane.example',
  clientId: 'morvane-desktop',
  redirectUri: 'morvane://oauth/callback',
  website: 'https://www.morvane.example',
  appUrl: 'https://app.morvane.example',
  appVersion: 'mac-0.8.4-0e4f86',
  webappCommit: '0e4f865',
  env: 'live',
  zahlung: false,
  authBrowser: 'Firefox',
  apple: false,
  windowRole: 'main',
  windowKey: null,
  shellName: 'Morvane',
  shellVersion: '0.8.4',
  shellSettings: ['autostart'],
  closeRequest: false,
});

export const SECONDARY = Object.freeze({ windowRole: 'secondary', windowKey: 'partie-42' });

// The initialisation script exactly as the window factory composes it.
export function initScript(env) {
  return "Object.defineProperty(window, '__MV_SHELL__', { value: Object.freeze("
    + JSON.stringify(env) + ') });\n' + BRIDGE_TEXT;
}

// Lets every pending promise job and the bridge's awaits run.
export const flush = () => new Promise((resolve) => setImmediate(resolve));

// Copies a value of the page's realm into this one, so that deepStrictEqual
// compares contents rather than the realms' different prototypes.
export const plain = (value) => structuredClone(value);

// A promise whose settling the test controls.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// The most takes one bridge may make. A pull that never stops taking would
// spin in promise jobs, so that the test hung rather than failed; past this
// bound the stand-in shell stops answering takes, which ends the loop, and
// notes the bridge for takesPastBound().
export const MAX_TAKES = 100;
const pastBound = [];

// The number of bridges that went past MAX_TAKES since the last call.
export function takesPastBound() {
  return pastBound.splice(0).length;
}

/**
 * Options:
 *  env: overrides merged into SHELL (an undefined value drops the key);
 *       null runs the bridge without any environment line.
 *  framework: 'ready' (default), 'none' (no __MVFW__), 'nocore' ({}),
 *       'noinvoke' (core without an invoke function), 'late' (installed
 *       only when the test calls install()).
 *  respond: { command: (args) => answer } — a thrown value rejects the call,
 *       a returned promise is followed; a command without entry answers null.
 *       A function (command, args) => answer answers every command.
 */
export function loadBridge({ env = {}, framework = 'ready', respond = {} } = {}) {
  const logs = [];
  const calls = [];
  const record = (level) => (...args) => logs.push({ level, args });
  const sandbox = {
    console: { error: record('error'), warn: record('warn'), log: record('log'), info: record('info'), debug: record('debug') },
  };
  const context = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', context);

  let takes = 0;
  function invoke(command, args) {
    if (String(command).startsWith('take_') && ++takes > MAX_TAKES) {
      if (takes === MAX_TAKES + 1) pastBound.push(command);
      return new Promise(() => {});
    }
    let promise;
    try {
      const answer = typeof respond === 'function' ? respond(command, args)
        : Object.hasOwn(respond, command) ? respond[command](args) : null;
      promise = Promise.resolve(answer);
    } catch (error) {
      promise = Promise.reject(error);
    }
    calls.push({ command, args: plain(args), raw: args, promise });
    return promise;
  }
  const install = () => { sandbox.__MVFW__ = { core: { invoke } }; };
  if (framework === 'ready') install();
  else if (framework === 'nocore') sandbox.__MVFW__ = {};
  else if (framework === 'noinvoke') sandbox.__MVFW__ = { core: { invoke: 'invoke' } };

  const before = vm.runInContext('[...Object.getOwnPropertyNames(window), ...Object.getOwnPropertySymbols(window)]', context);
  const text = env === null ? BRIDGE_TEXT : initScript({ ...SHELL, ...env });
  new vm.Script(text, { filename: 'bridge.js' }).runInContext(context);
  const after = vm.runInContext('[...Object.getOwnPropertyNames(window), ...Object.getOwnPropertySymbols(window)]', context);

  return {
    context,
    window: sandbox,
    native: vm.runInContext('window.MV_NATIVE', context),
    calls,
    logs,
    respond,
    install,
    // Sorted, since the vm global lists enumerable properties first.
    added: Array.from(after.filter((name) => !before.includes(name)), String).sort(),
    // Runs page code in the context, e.g. to check strict-mode assignments.
    run: (code) => vm.runInContext(code, context),
    errors: () => logs.filter((entry) => entry.level === 'error').map((entry) => entry.args),
  };
}
