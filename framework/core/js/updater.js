// The page side of the framework's updater component: attached to the global API
// object when it exists; the access rules decide whether a page may call it.
(function () {
  'use strict';
  const fw = window.__MVFW__;
  if (!fw || !fw.core) return;
  const call = (command, args) => fw.core.invoke(command, args);
  fw['updater'] = Object.freeze({
    check: () => call('plugin:updater|check'),
  });
})();
