// Bridge script of the Morvane shell. The shell injects this text unchanged
// into every web client window, at document start in the main frame, right
// after the line that defines the frozen environment record __MV_SHELL__.
// It must stay a self-contained classic script: no imports or exports, and
// nothing left on window but MV_NATIVE and the three page globals.
(function () {
  'use strict';

  const cfg = window.__MV_SHELL__ || {};
  // A missing environment counts as the main window, so that a page outside
  // the shell's window factory still behaves like the one window there is.
  const isMain = cfg.windowRole !== 'secondary';

  const takers = { auth: 'take_auth_redirects', click: 'take_notification_clicks', nav: 'take_navigation' };
  const handlers = { auth: null, click: null, nav: null };
  const busy = { auth: false, click: false, nav: false };
  // A nudge that came while a pull of its kind was running: the shell
  // queued something after that pull's take, so one more pull follows it.
  const again = { auth: false, click: false, nav: false };
  // Items a pull took from the shell while no handler was registered (it
  // was cleared while the take was on its way). The shell's queue no longer
  // holds them, so they wait here for the next handler of their kind.
  const held = { auth: [], click: [], nav: [] };
  let updateAbortedHandler = null;
  let closeHandler = null;

  // The framework defines its global object with scripts of its own whose
  // order relative to this one is not fixed, so it is looked up at each call.
  function invoke(command, args) {
    const fw = window.__MVFW__;
    if (!fw || !fw.core || typeof fw.core.invoke !== 'function') {
      return Promise.reject(new Error('Bridge nicht bereit'));
    }
    return fw.core.invoke(command, args);
  }

  // Builds the argument object and invokes. A conversion that throws (a value
  // JSON cannot express, saveFile without an object) becomes a rejection, so
  // a bad argument never makes a member throw instead of returning a promise;
  // otherwise the framework's promise itself is returned.
  function send(command, buildArgs) {
    let args;
    try {
      args = buildArgs ? buildArgs() : {};
    } catch (error) {
      return Promise.reject(error);
    }
    return invoke(command, args);
  }

  // "As text or empty": undefined, null, false, 0 and '' all give ''.
  const textOrEmpty = (x) => String(x || '');
  const isTrue = (answer) => answer === true;
  const isObject = (answer) => answer !== null && typeof answer === 'object';
  const stringOrNull = (answer) => (typeof answer === 'string' && answer !== '' ? answer : null);
  const nothing = () => undefined;

  // Pulls the waiting items of one kind. Only the main window pulls, so each
  // item reaches exactly one window; the busy mark keeps one pull per kind in
  // flight. Nudges that come meanwhile start a single pull once this one
  // ends, so nothing the shell queued after this take is left waiting.
  async function drain(kind) {
    if (!handlers[kind] || !isMain) return;
    if (busy[kind]) {
      again[kind] = true;
      return;
    }
    busy[kind] = true;
    again[kind] = false;
    try {
      const answer = await invoke(takers[kind], {});
      const taken = answer == null ? [] : answer;
      if (!Array.isArray(taken)) throw new TypeError('keine Liste: ' + typeof taken);
      const items = held[kind].concat(taken);
      held[kind] = [];
      // The handler is taken once per pull, when the items are there: one
      // that clears or replaces its own slot while it runs still gets the
      // rest of this pull, so no item taken from the shell is dropped.
      const handler = handlers[kind];
      if (!handler) {
        held[kind] = items;
        return;
      }
      for (let i = 0; i < items.length; i++) {
        // Called through a local, so the private slots are not its `this`.
        try {
          handler(items[i]);
        } catch (error) {
          console.error('Morvane: Handler', kind, error);
        }
      }
    } catch (error) {
      console.error('Morvane: Bridge', kind, error);
    } finally {
      busy[kind] = false;
    }
    if (again[kind]) drain(kind);
  }

  // Registration collects at once what arrived before the page was ready;
  // the take command empties the shell's queue, so nothing comes twice.
  function register(kind, handler) {
    handlers[kind] = typeof handler === 'function' ? handler : null;
    drain(kind);
  }

  async function answerCloseRequest(id) {
    const handler = closeHandler;
    if (!handler) return;
    let answer = 'cancel';
    try {
      const result = await handler();
      if (result === 'quit' || result === 'tray') answer = result;
    } catch (error) {
      console.error('Morvane: onCloseRequest', error);
    }
    try {
      await invoke('close_request_answer', { id: Number(id), answer });
    } catch (error) {
      console.error('Morvane: close_request_answer', error);
    }
  }

  const bridge = {
    apiBase: cfg.apiBase,
    clientId: cfg.clientId,
    redirectUri: cfg.redirectUri,
    appVersion: cfg.appVersion,
    website: cfg.website,
    appUrl: cfg.appUrl,
    authBrowser: typeof cfg.authBrowser === 'string' && cfg.authBrowser !== '' ? cfg.authBrowser : null,
    windowRole: isMain ? 'main' : 'secondary',
    // Present in both roles; the main window has no key.
    windowKey: isMain ? undefined : cfg.windowKey,
    shellName: cfg.shellName,
    shellVersion: cfg.shellVersion,
    // A copy: the environment record is only shallowly frozen.
    shellSettings: Object.freeze(Array.isArray(cfg.shellSettings) ? cfg.shellSettings.slice() : []),

    getShellSetting(key) {
      return send('get_shell_setting', () => ({ key: String(key) }));
    },
    setShellSetting(key, value) {
      return send('set_shell_setting', () => ({ key: String(key), value }))
        .then((answer) => (isObject(answer) ? answer : { ok: false, reason: 'error' }));
    },
    checkForUpdates() {
      return send('check_for_updates').then((answer) => String(answer));
    },
    // The web client calls this first at boot and must go on without a shell.
    setLanguage(lang) {
      return send('set_language', () => ({ lang: textOrEmpty(lang) }))
        .then((answer) => String(answer), () => null);
    },
    onUpdateAborted(handler) {
      updateAbortedHandler = typeof handler === 'function' ? handler : null;
    },
    openAuth(url, options) {
      return send('open_auth', () => ({ url: String(url), via: options?.via === 'fenster' ? 'fenster' : 'system' }))
        .then(stringOrNull);
    },
    cancelAuth() {
      return send('cancel_auth').then(isTrue);
    },
    onAuthRedirect(handler) {
      register('auth', handler);
    },
    openExternal(url) {
      return send('open_external', () => ({ url: String(url) }));
    },
    notify(title, text, target) {
      return send('notify', () => ({ title: String(title), text: String(text), target: target ? String(target) : '/' }))
        .then(isTrue, () => false);
    },
    onNotificationClick(handler) {
      register('click', handler);
    },
    openWindow(path, options) {
      return send('open_window', () => ({
        path: String(path),
        key: textOrEmpty(options?.key),
        title: options?.title ? String(options.title) : null,
      })).then(isTrue, () => false);
    },
    openInMain(path) {
      return send('open_in_main', () => ({ path: String(path) })).then(isTrue);
    },
    onNavigate(handler) {
      register('nav', handler);
    },
    setTitle(title) {
      return send('set_title', () => ({ title: textOrEmpty(title) })).then(nothing);
    },
    secureGet(key) {
      return send('secure_get', () => ({ key: String(key) })).then((answer) => {
        if (answer == null) return null;
        try {
          return JSON.parse(answer);
        } catch {
          return null;
        }
      });
    },
    secureSet(key, value) {
      return send('secure_set', () => {
        // JSON.stringify throws for BigInt and cycles; it gives undefined for
        // a function or symbol, which cannot be stored either.
        const text = JSON.stringify(value === undefined ? null : value);
        if (typeof text !== 'string') throw new TypeError('secureSet: Wert nicht als JSON darstellbar');
        return { key: String(key), value: text };
      }).then(nothing);
    },
    secureRemove(key) {
      return send('secure_remove', () => ({ key: String(key) })).then(nothing);
    },
    saveFile(options) {
      return send('save_file', () => {
        if (options === null || typeof options !== 'object') throw new TypeError('saveFile: Optionen fehlen');
        return { name: textOrEmpty(options.name), text: textOrEmpty(options.text) };
      }).then(isTrue);
    },
  };

  // Optional members exist only when their flag is exactly true, so the web
  // client's feature test falls back to browser means everywhere else.
  if (cfg.apple === true) {
    bridge.appleSignIn = (options) =>
      send('apple_sign_in', () => ({ nonce: textOrEmpty(options.nonce) }))
        .then((answer) => (isObject(answer) ? answer : null));
  }
  if (cfg.closeRequest === true && isMain) {
    bridge.onCloseRequest = (handler) => {
      closeHandler = typeof handler === 'function' ? handler : null;
    };
    bridge.closeRequestShown = () => send('close_request_shown');
  }
  if (cfg.zahlung === true) {
    bridge.openPayment = (url, options) =>
      send('open_payment', () => ({ url: String(url), returnPrefix: textOrEmpty(options.returnPrefix) }))
        .then(stringOrNull);
  }

  const hidden = (value) => ({ value, enumerable: false, writable: false, configurable: false });

  Object.defineProperty(window, 'MV_NATIVE', {
    value: Object.freeze(bridge),
    enumerable: true,
    writable: false,
    configurable: false,
  });
  // The shell evaluates these in the window; the page can neither replace
  // nor enumerate them.
  Object.defineProperty(window, '__mvCloseRequest', hidden(answerCloseRequest));
  Object.defineProperty(window, '__mvUpdateAborted', hidden(() => {
    const handler = updateAbortedHandler;
    if (!handler || !isMain) return;
    try {
      handler();
    } catch (error) {
      console.error('Morvane: onUpdateAborted', error);
    }
  }));
  Object.defineProperty(window, '__mvShellPing', hidden((kind) => {
    if (kind === 'auth' || kind === 'click' || kind === 'nav') drain(kind);
  }));
})();
