// The end-to-end fixture: a stand-in web client that checks, from inside the
// real engine, what the shell gave this page and reports it through the
// window title, which the test reads from the X server like a user would.
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

const env = window.__MV_SHELL__;
const desc = Object.getOwnPropertyDescriptor(window, '__MV_SHELL__');
check(desc && !desc.writable && !desc.configurable && !desc.enumerable, 'descriptor');
check(env && Object.isFrozen(env), 'frozen');
try { window.__MV_SHELL__ = {}; } catch (e) { /* strict pages throw; either way it must stay */ }
check(window.__MV_SHELL__ === env, 'replaced');
check(env && Object.keys(env).join(',') ===
  'apiBase,clientId,redirectUri,website,appUrl,appVersion,webappCommit,env,zahlung,authBrowser,apple,' +
  'windowRole,windowKey,shellName,shellVersion,shellSettings,closeRequest', 'keys');
check(env && env.appVersion === 'mac-0.8.4-0e4f86' && env.shellName === 'Morvane' && env.env === 'live', 'values');
check(typeof MV_NATIVE === 'object' && Object.isFrozen(MV_NATIVE), 'bridge');

const role = env ? env.windowRole : 'none';
const key = env ? env.windowKey : 'none';
// The title ends with the page's own inner size, sent again whenever it
// changes, so the test sees the size the page settled on.
const report = () => {
  const verdict = failures.length ? 'FAIL ' + failures.join(',') : 'ok';
  document.getElementById('status').textContent = verdict;
  return MV_NATIVE.setTitle(`E2E ${role} ${key} ${verdict} ${window.innerWidth}x${window.innerHeight}`);
};
window.addEventListener('resize', () => { report(); });

if (role === 'main') {
  report().then(() => MV_NATIVE.openWindow('/zweites', { key: 'e2e-zwei', title: 'Zwei' }));
} else {
  report();
}
