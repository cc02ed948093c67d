// The page side of the framework's dialog component: attached to the global API
// object when it exists; the access rules decide whether a page may call it.
(function () {
  'use strict';
  const fw = window.__MVFW__;
  if (!fw || !fw.core) return;
  const call = (command, args) => fw.core.invoke(command, args);
  fw['dialog'] = Object.freeze({
    message: (message, options) => call('plugin:dialog|message', { message, ...(options || {}) }),
    save: (options) => call('plugin:dialog|save', { options: options || {} }),
    open: (options) => call('plugin:dialog|open', { options: options || {} }),
  });
})();
