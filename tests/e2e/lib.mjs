// Helpers for the end-to-end tests: start the real shell in a fresh home and
// a private D-Bus session, and read what a user would see on the X server.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

export const build = process.env.MV_E2E_BUILD;
const support = join(dirname(fileURLToPath(import.meta.url)), '../support');
const withKeyring = join(support, 'with-keyring');
const withNotifications = join(support, 'with-notifications');
// A session bus that starts no service on demand: a notification daemon or
// keyring installed on the machine must not answer in place of the test's own.
export const quietBusConfig = join(support, 'bus-without-services.conf');

// The titles of every named window on the X server.
export function windowTitles() {
  let out = '';
  try {
    out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  } catch {
    return [];
  }
  const titles = [];
  for (const m of out.matchAll(/^\s+0x[0-9a-f]+ "((?:[^"\\]|\\.)*)":/gm)) titles.push(m[1]);
  return titles;
}

// The size of the shown window with this title, as the X server has it.
export function shownSize(title) {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+0x[0-9a-f]+ "((?:[^"\\]|\\.)*)":.*?\s(\d+)x(\d+)[+-]/);
    if (m && m[1] === title && !(m[2] === '10' && m[3] === '10')) return { width: Number(m[2]), height: Number(m[3]) };
  }
  return null;
}

// The limit only guards against a hang; a loaded two-core machine can take
// several seconds to start a web process.
export async function waitFor(what, predicate, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export async function waitForTitle(predicate, timeoutMs) {
  return waitFor('a window title', () => windowTitles().find(predicate), timeoutMs);
}

// The stand-in web client (tests/e2e/webapp) ends its window title with its
// page's own inner size and sends it again when the size changes. Waits for
// the window whose title begins with `prefix` to show `expected`, and
// answers the last title seen with that prefix, so that a failing test
// shows what it got.
export async function pageTitle(prefix, expected, timeoutMs = 30000) {
  let last = null;
  await waitFor(`a page titled ${expected}`, () => {
    last = windowTitles().find((t) => t.startsWith(prefix)) ?? last;
    return last === expected;
  }, timeoutMs).catch(() => {});
  return last;
}

// Starts a shell binary in its own home and D-Bus session. Options:
//   keyring: true   an unlocked gnome-keyring serves the Secret Service on
//                   that bus while the shell runs;
//   notifications: true
//                   the fake notification server (tests/support/
//                   fake-notifications) serves that bus; drive it with
//                   notificationServer();
//   env: {...}      further environment variables for the shell;
//   prepare(home, env)  runs before the shell starts, to lay out files in
//                   its home.
export function startShell(binary = join(build, 'tests/e2e/morvane-e2e'), args = [], options = {}) {
  const home = mkdtempSync(join(tmpdir(), 'mv-e2e-'));
  for (const d of ['.config', '.local/share', '.cache', 'runtime']) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  const busFile = join(home, 'bus-address');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    NO_AT_BRIDGE: '1',
    ...(options.env || {}),
    MV_E2E_BUS_FILE: busFile,
  };
  if (options.prepare) options.prepare(home, env);
  // Inside the session: note the bus address for sessionRun(), then start
  // the shell, behind the keyring wrapper when asked for.
  const command = [...(options.keyring ? [withKeyring] : []), ...(options.notifications ? [withNotifications] : []),
    binary, ...args];
  const script = 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$MV_E2E_BUS_FILE" && exec "$@"';
  // Its own process group, so that stopping it ends the bus and the shell together.
  const child = spawn('dbus-run-session', [`--config-file=${quietBusConfig}`, '--', 'sh', '-c', script, 'sh', ...command],
    { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    home,
    child,
    exited,
    stderr: () => stderr,
    // Runs a program on the shell's session bus (for instance secret-tool
    // against its keyring); answers its standard output.
    async sessionRun(program, programArgs = []) {
      await waitFor('the session bus', () => existsSync(busFile) && readFileSync(busFile, 'utf8'), 10000);
      const { stdout } = await promisify(execFile)(program, programArgs, {
        env: { ...env, DBUS_SESSION_BUS_ADDRESS: readFileSync(busFile, 'utf8') },
        timeout: 10000,
      });
      return stdout;
    },
    // Calls a method of the fake notification server's control interface
    // ("Calls", "Click", "Close") with gdbus's argument texts; answers
    // gdbus's output.
    async notificationServer(method, methodArgs = []) {
      return this.sessionRun('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
        '--object-path', '/org/morvane/Test', '--method', `org.morvane.Test.Notifications.${method}`, ...methodArgs]);
    },
    async stop() {
      const group = (signal) => { try { process.kill(-child.pid, signal); return true; } catch { return false; } };
      if (child.exitCode === null && child.signalCode === null) {
        group('SIGTERM');
        const t = setTimeout(() => group('SIGKILL'), 3000);
        await exited;
        clearTimeout(t);
      }
      // The shell ends on SIGTERM as on any exit request, writing its window
      // state, and may outlive the bus session by that long; the home is
      // removed once every process of the group has ended.
      for (let waited = 0; group(0) && waited < 5000; waited += 50) await sleep(50);
      if (group('SIGKILL')) for (let waited = 0; group(0) && waited < 2000; waited += 50) await sleep(50);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
