// The page side of the framework's window-state component: attached to the global API
// object when it exists; the access rules decide whether a page may call it.
(function () {
  'use strict';
  const fw = window.__MVFW__;
  if (!fw || !fw.core) return;
  const call = (command, args) => fw.core.invoke(command, args);
  fw['windowState'] = Object.freeze({
    filename: () => call('plugin:window-state|filename'),
    restoreState: (label, flags) => call('plugin:window-state|restore_state', { label, flags }),
    saveWindowState: (flags) => call('plugin:window-state|save_window_state', { flags }),
  });
})();
