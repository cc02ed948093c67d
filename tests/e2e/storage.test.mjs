// The navigation policy, the waiting queue and secure storage in the real
// engine, with a real keyring on the shell's bus.
//
// There is no network here, so the shell's web traffic goes to a proxy on
// 127.0.0.1 that only notes which hosts the engine asked for and then hangs
// up. A host that was asked for was let through by the navigation policy; a
// navigation that the policy refused never reaches the network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { startShell, waitForTitle, windowTitles, build } from './lib.mjs';

// What the fixture stores under "tokens".
const record = { access: 'zugang-\u265e', refresh: 'r'.repeat(64), n: 12, nested: { ok: true } };

// A proxy that records the target of every CONNECT and closes the
// connection. Bound to the loopback address, and closed after the file.
function startProxy() {
  const targets = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.setTimeout(5000, () => socket.destroy());
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      const line = head.indexOf('\r\n');
      if (line < 0 && head.length < 4096) return;
      const m = /^CONNECT (\S+) /.exec(head);
      targets.push(m ? m[1] : head.slice(0, 80));
      socket.destroy();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      targets,
      close: () => new Promise((done) => {
        for (const s of sockets) s.destroy();
        server.close(done);
      }),
    }));
  });
}

let proxy;
let shell;

before(async () => {
  proxy = await startProxy();
  const address = `http://127.0.0.1:${proxy.port}`;
  shell = startShell(join(build, 'tests/e2e/morvane-e2e-storage'), [], {
    keyring: true,
    env: { https_proxy: address, HTTPS_PROXY: address, http_proxy: address, HTTP_PROXY: address, no_proxy: '', NO_PROXY: '' },
  });
});

after(async () => {
  await shell?.stop();
  await proxy?.close();
});

// The value of one field of the main page's report, once it is no longer
// "pending" (or, for the queued path, "none").
async function reported(name) {
  const pattern = new RegExp(`^E2E main .*\\b${name}=(\\S+)`);
  const done = (t) => { const v = pattern.exec(t)?.[1]; return v && v !== 'pending' && v !== 'none'; };
  try {
    return pattern.exec(await waitForTitle(done, 60000))[1];
  } catch (error) {
    throw new Error(`${error.message}; titles: ${JSON.stringify(windowTitles())}`);
  }
}

test('secure storage round-trips from the page and lands in the keyring as one item', async () => {
  assert.equal(await reported('storage'), 'ok');
  const stored = await shell.sessionRun('secret-tool',
    ['lookup', 'service', 'com.morvane.desktop.live', 'account', 'tokens']);
  assert.deepEqual(JSON.parse(stored), record);
  const found = await shell.sessionRun('secret-tool',
    ['search', '--all', 'service', 'com.morvane.desktop.live', 'account', 'tokens']);
  assert.equal(found.match(/^\[/gm)?.length, 1, found);
});

test('a main-frame navigation to a foreign host is refused and the page stays', async () => {
  assert.equal(await reported('stayed'), 'morvane-asset://localhost');
  assert.ok(!proxy.targets.some((t) => t.startsWith('example.org')), `asked for: ${proxy.targets}`);
});

test('frames of the web-app host and the captcha host are let through', async () => {
  // The frames were added before the foreign navigation; by the time the page
  // reported where it stayed, the engine had long asked for them.
  await reported('stayed');
  assert.ok(proxy.targets.includes('app.morvanechess.de:443'), `asked for: ${proxy.targets}`);
  assert.ok(proxy.targets.includes('challenges.cloudflare.com:443'), `asked for: ${proxy.targets}`);
});

test('a path queued from a second window reaches the main page once, after the nudge', async () => {
  assert.equal(await reported('nav'), '/partie/7?zug=12');
  assert.equal(await waitForTitle((t) => t.startsWith('E2E secondary')), 'E2E secondary queued=true refused=true');
  // Nothing else arrives later: the queue gave its one item to one pull.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await reported('nav'), '/partie/7?zug=12');
});
