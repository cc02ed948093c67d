// The sign-in in the real engine: the sign-in window against a loopback
// server standing in for the web app's authorization page, the system
// session through a stand-in browser, and callback links handed to the
// running shell by a second start of the installed program.
//
// The shell's web traffic goes to a proxy on 127.0.0.1 that tunnels the web
// app's host to a loopback HTTPS server with a certificate made for this
// test; only this test binary trusts it. The stand-in browser is the
// desktop's default https handler in the test's home: it notes the address
// and completes the sign-in by starting the shell again with the callback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startShell, waitFor, waitForTitle, windowTitles, shownSize, build } from './lib.mjs';

const APP_HOST = 'app.morvanechess.de';
const binary = join(build, 'tests/e2e/morvane-e2e-anmeldung');

// A self-signed certificate for the web app's host.
function makeCertificate(dir) {
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', `/CN=${APP_HOST}`,
    '-addext', `subjectAltName=DNS:${APP_HOST}`, '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

// The authorization page: "rueckruf" redirects to the callback, "verlassen"
// shows a page that tells its own inner size (a request to "/groesse") and
// leaves for the registration page after a moment (long enough for the test
// to see the window), "system" is never fetched by the engine. Every request is noted with the cookies it carried; each answer
// sets a cookie, so a second sign-in shows whether website data was kept.
function startAuthServer(tls) {
  const requests = [];
  const server = createHttpsServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const url = new URL(req.url, `https://${APP_HOST}`);
    requests.push({ path: url.pathname, step: url.searchParams.get('e2e'), size: url.searchParams.get('seite'),
      cookie: req.headers.cookie || '' });
    res.setHeader('Set-Cookie', `sitzung=${requests.length}; Secure; Path=/`);
    if (url.pathname === '/oauth/auth' && url.searchParams.get('e2e') === 'rueckruf') {
      res.writeHead(302, { Location: 'morvane://oauth/callback?code=e2e-f&state=x' });
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    if (url.pathname === '/oauth/auth') {
      res.end('<!DOCTYPE html><title>Anmeldung</title><p>Anmeldung</p>'
        + '<script>fetch(`/groesse?seite=${innerWidth}x${innerHeight}`).catch(() => {});'
        + 'setTimeout(() => { location.href = "/registrieren"; }, 2000);</script>');
    } else {
      res.end('<!DOCTYPE html><title>Registrieren</title><p>Registrieren</p>');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    requests,
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

// A proxy that tunnels the web app's host to the loopback server and hangs
// up on every other request.
function startProxy(targetPort) {
  const sockets = new Set();
  const targets = [];
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let head = '';
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) {
        if (head.length > 8192) socket.destroy();
        return;
      }
      socket.off('data', onData);
      const m = /^CONNECT ([^\s:]+):443 /.exec(head);
      targets.push(head.slice(0, head.indexOf('\r\n')));
      if (!m || m[1] !== APP_HOST) {
        socket.destroy();
        return;
      }
      const upstream = connect(targetPort, '127.0.0.1', () => {
        socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
        const rest = Buffer.from(head.slice(end + 4), 'latin1');
        if (rest.length) upstream.write(rest);
        socket.pipe(upstream).pipe(socket);
      });
      sockets.add(upstream);
      upstream.on('close', () => { sockets.delete(upstream); socket.destroy(); });
      upstream.on('error', () => socket.destroy());
    };
    socket.on('data', onData);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    targets,
    close: () => new Promise((done) => { for (const s of sockets) s.destroy(); server.close(done); }),
  })));
}

// Installs the shell into the test's home, as scripts/run does, and makes a
// stand-in browser the default https handler there.
function prepareHome(home, env) {
  const prefix = join(home, '.local');
  execFileSync('cmake', ['--install', build, '--prefix', prefix], { env, stdio: 'ignore' });
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const browser = join(home, 'browser');
  writeFileSync(browser, [
    '#!/bin/sh',
    'printf "%s\\n" "$1" >> "$HOME/browser-log"',
    'exec "$MV_E2E_SHELL" "morvane://oauth/callback?code=e2e-s"',
    '',
  ].join('\n'));
  chmodSync(browser, 0o755);
  writeFileSync(join(apps, 'e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Browser', `Exec=${browser} %u`,
    'MimeType=x-scheme-handler/https;x-scheme-handler/http;', '',
  ].join('\n'));
  execFileSync('update-desktop-database', [apps], { env, stdio: 'ignore' });
  execFileSync('gio', ['mime', 'x-scheme-handler/https', 'e2e-browser.desktop'], { env, stdio: 'ignore' });
}

let dir;
let auth;
let proxy;
let shell;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'mv-e2e-auth-'));
  const tls = makeCertificate(dir);
  auth = await startAuthServer(tls);
  proxy = await startProxy(auth.port);
  const address = `http://127.0.0.1:${proxy.port}`;
  shell = startShell(binary, [], {
    prepare: prepareHome,
    env: {
      https_proxy: address, HTTPS_PROXY: address, http_proxy: address, HTTP_PROXY: address, no_proxy: '', NO_PROXY: '',
      MV_E2E_TRUSTED_CERTIFICATE: tls.certFile,
      MV_E2E_SHELL: binary,
    },
  });
});

after(async () => {
  await shell?.stop();
  await proxy?.close();
  await auth?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The value of one field of the main page's report, once it is no longer
// "pending".
async function reported(name, settled = (v) => v !== 'pending') {
  const pattern = new RegExp(`^E2E auth .*\\b${name}=(\\S+)`);
  try {
    return pattern.exec(await waitForTitle((t) => { const v = pattern.exec(t)?.[1]; return v && settled(v); }, 60000))[1];
  } catch (error) {
    throw new Error(`${error.message}; titles: ${JSON.stringify(windowTitles())}; requests: ${JSON.stringify(auth.requests)}; proxied: ${JSON.stringify(proxy.targets)}; stderr: ${shell.stderr().slice(-500)}`);
  }
}

test('the sign-in window ends on the callback its page redirects to', async () => {
  assert.equal(await reported('f'), 'cb:e2e-f');
  const first = auth.requests.find((r) => r.step === 'rueckruf');
  assert.ok(first, 'the authorization page was asked for');
  assert.equal(first.cookie, '');
});

test('a page of the web app outside the sign-in pages ends it with its address; no website data is kept', async () => {
  // The window stays while its page waits; its title is the sign-in title.
  await waitForTitle((t) => t === 'Log in \u2013 Morvane');
  const window = shownSize('Log in \u2013 Morvane');
  assert.equal(await reported('v'), 'app:/registrieren');
  const second = auth.requests.find((r) => r.step === 'verlassen');
  assert.ok(second);
  assert.equal(second.cookie, '', 'the cookie of the first sign-in window is gone');
  assert.ok(!auth.requests.some((r) => r.path === '/registrieren'), 'the page the sign-in ended on is not loaded');
  // The sign-in window is no application window: it has no menu bar, and
  // its page fills it.
  assert.equal(auth.requests.find((r) => r.path === '/groesse')?.size, '480x720');
  assert.deepEqual(window, { width: 480, height: 720 });
  await waitFor('the sign-in window to close', () => !windowTitles().includes('Log in \u2013 Morvane'));
});

test('the system session opens the browser and ends on the callback a second start hands over', async () => {
  assert.equal(await reported('s'), 'cb:e2e-s');
  const opened = readFileSync(join(shell.home, 'browser-log'), 'utf8').trim().split('\n');
  assert.equal(opened.length, 1);
  assert.match(opened[0], /^https:\/\/app\.morvanechess\.de\/oauth\/auth\?client_id=morvane-desktop&.*e2e=system/);
  assert.equal(await reported('links'), 'none', 'the session took its callback; nothing was queued');
});

test('a callback link opened on the desktop reaches the running page through the installed launcher', async () => {
  await reported('s');
  await shell.sessionRun('gio', ['open', 'morvane://oauth/callback?code=e2e-link']);
  assert.equal(await reported('links', (v) => v !== 'none'), 'cb:e2e-link');
  for (const program of ['morvane', 'morvane-launch']) assert.ok(existsSync(join(shell.home, '.local/lib/morvane', program)));
});

test('the installed launcher says when the running shell refuses a link, and the link goes nowhere', async () => {
  await reported('links', (v) => v.includes('e2e-link'));
  const launcher = join(shell.home, '.local/lib/morvane/morvane-launch');
  const prefix = 'morvane://oauth/callback?code=e2e-long';
  const tooLong = prefix + 'x'.repeat(65537 - prefix.length);
  await assert.rejects(shell.sessionRun(launcher, [tooLong]), (e) => {
    assert.equal(e.code, 1);
    assert.match(e.stderr, /^Morvane .+\n$/);
    return true;
  });
  // A link the shell takes right after it is the next the page gets.
  await shell.sessionRun(launcher, ['morvane://oauth/callback?code=e2e-after']);
  const links = await reported('links', (v) => v.includes('e2e-after'));
  assert.ok(!links.includes('e2e-long'), links);
});

test('xdg-open on a desktop it does not know hands a callback link to the running page', async () => {
  await reported('links', (v) => v.includes('e2e-link'));
  // Without a desktop name xdg-open reads the entry's Exec itself and runs
  // its first word as a program.
  await shell.sessionRun('env', ['-u', 'XDG_CURRENT_DESKTOP', '-u', 'DESKTOP_SESSION', 'xdg-open', 'morvane://oauth/callback?code=e2e-xdg']);
  assert.equal(await reported('links', (v) => v.includes('e2e-xdg')), 'cb:e2e-link,cb:e2e-after,cb:e2e-xdg');
});

// A window property on the X server, or null when it is not set.
function windowProperty(id, name) {
  const out = execFileSync('xprop', ['-id', id, name], { encoding: 'utf8' });
  const m = /^[^(]*\([^)]*\)(?:\s*=\s*|:\s*)(.*)$/m.exec(out);
  return m ? m[1].trim() : null;
}

function mainWindowId() {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return /^\s+(0x[0-9a-f]+) "E2E auth /m.exec(out)[1];
}

test('the installed entry names the windows\' class and asks for start-up feedback', () => {
  const entry = readFileSync(join(shell.home, '.local/share/applications/com.morvane.desktop.desktop'), 'utf8');
  assert.match(entry, /^StartupNotify=true$/m);
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
  // WM_CLASS is the instance name and the class, each in quotes.
  const [, windowClass] = JSON.parse(`[${windowProperty(mainWindowId(), 'WM_CLASS')}]`);
  assert.equal(wmClass, windowClass);
});

test('a second start passes the desktop\'s activation token on to the running shell', async () => {
  // GTK keeps the token of the latest hand-over on the program's leader
  // window, and raises the window with its time.
  const leader = windowProperty(mainWindowId(), 'WM_CLIENT_LEADER').replace(/^window id # /, '');
  const launcher = join(shell.home, '.local/lib/morvane/morvane-launch');
  const cases = [
    { env: { DESKTOP_STARTUP_ID: 'e2e-x11_TIME1000' }, token: 'e2e-x11_TIME1000' },
    { env: { XDG_ACTIVATION_TOKEN: 'e2e-wayland' }, token: 'e2e-wayland' },
  ];
  for (const c of cases) {
    for (const args of [[], ['morvane://oauth/logout']]) {
      await shell.sessionRun('env', ['-u', 'DESKTOP_STARTUP_ID', '-u', 'XDG_ACTIVATION_TOKEN',
        ...Object.entries(c.env).map(([k, v]) => `${k}=${v}`), launcher, ...args]);
      await waitFor(`the token ${c.token} (${args.length ? 'Open' : 'Activate'})`,
        () => windowProperty(leader, '_NET_STARTUP_ID') === `"${c.token}"`, 10000);
      // A start without a token clears it again.
      await shell.sessionRun('env', ['-u', 'DESKTOP_STARTUP_ID', '-u', 'XDG_ACTIVATION_TOKEN', launcher]);
      await waitFor('the token to be cleared', () => windowProperty(leader, '_NET_STARTUP_ID') === null, 10000);
    }
  }
});

test('callback links a start brings reach the page once it registers, each once, in order', async () => {
  // A shell of its own, started by the links, as a callback link opened
  // while no shell runs starts one. A link that is no URL is left out.
  const address = `http://127.0.0.1:${proxy.port}`;
  const cold = startShell(binary, ['morvane://oauth/callback?code=e2e-cold1', 'morvane://a b/',
    'morvane://oauth/callback?code=e2e-cold2', 'morvane://oauth/callback?code=e2e-cold1'], {
    prepare: prepareHome,
    env: { https_proxy: address, HTTPS_PROXY: address, no_proxy: '', NO_PROXY: '', MV_E2E_SHELL: binary },
  });
  try {
    const title = await waitForTitle((t) => /^E2E auth .*links=cb:e2e-cold/.test(t), 60000);
    // Anything more would come at once with the same take.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = windowTitles().find((t) => /^E2E auth .*links=cb:e2e-cold/.test(t)) ?? title;
    assert.match(now, /links=cb:e2e-cold1,cb:e2e-cold2$/);
  } finally {
    await cold.stop();
  }
});
