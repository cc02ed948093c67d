// The page side of the framework's opener component: attached to the global API
// object when it exists; the access rules decide whether a page may call it.
(function () {
  'use strict';
  const fw = window.__MVFW__;
  if (!fw || !fw.core) return;
  const call = (command, args) => fw.core.invoke(command, args);
  fw['opener'] = Object.freeze({
    openUrl: (url) => call('plugin:opener|open_url', { url }),
    revealItemInDir: (path) => call('plugin:opener|reveal_item_in_dir', { path }),
  });
})();
