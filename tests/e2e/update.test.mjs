// Self-update of the installed program, end to end: a test build whose
// manifest address names a test host (answered by a loopback server acting
// as the program's HTTP proxy) and whose trusted key was made for that build
// with the minisign tool. The page asks for a check, the real GTK dialogs
// are answered by keyboard, and the archive is downloaded, verified and
// installed, after which the restarted program is the new version. Every
// hostile archive leaves the installed folder byte for byte as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import {
  chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync,
  rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, startShell, waitFor, waitForTitle } from './lib.mjs';

const program = 'morvane-e2e-update';
const trustedKey = join(build, 'tests/e2e/update-key/key.sec');
const work = mkdtempSync(join(tmpdir(), 'mv-e2e-update-'));

// The loopback server: it receives the program's requests as its proxy, so
// each request names the test host's whole address.
// A path in `trickled` sends its body 1 KiB at a time, five times a second,
// until the client goes.
const routes = new Map();
const trickled = new Set();
const requests = [];
const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://unused.test').pathname;
  requests.push(path);
  const body = routes.get(path);
  if (body === undefined) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Length': body.length });
  if (!trickled.has(path)) {
    res.end(body);
    return;
  }
  let sent = 0;
  const timer = setInterval(() => {
    res.write(body.subarray(sent, sent + 1024));
    sent += 1024;
    if (sent >= body.length) {
      clearInterval(timer);
      res.end();
    }
  }, 200);
  res.on('close', () => clearInterval(timer));
});

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
});
after(() => {
  server.closeAllConnections();
  server.close();
  rmSync(work, { recursive: true, force: true });
});

const run = (cmd, args, options = {}) => execFileSync(cmd, args, { timeout: 30000, encoding: 'utf8', ...options });

function sign(file, secretKey = trustedKey) {
  const signature = `${file}.minisig`;
  rmSync(signature, { force: true });
  run('minisign', ['-S', '-s', secretKey, '-m', file, '-x', signature], { stdio: ['ignore', 'ignore', 'pipe'] });
  return readFileSync(signature).toString('base64');
}

// Offers version 0.9.0 with this archive and signature.
function offer(archive, signature) {
  const manifest = {
    version: '0.9.0',
    notes: 'en: Test release',
    platforms: { 'linux-x86_64-app': { url: 'http://updates.morvane.test/release.tar.gz', signature } },
  };
  routes.set('/desktop/latest.json', Buffer.from(JSON.stringify(manifest)));
  routes.set('/release.tar.gz', readFileSync(archive));
}

// The installed layout: the program, the update helper and the swap helper
// in lib/morvane.
function installedProgram(name) {
  const folder = join(work, name, 'prefix/lib/morvane');
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(build, 'tests/e2e', program), join(folder, program));
  copyFileSync(join(build, 'src/morvane-swap-helper'), join(folder, 'morvane-swap-helper'));
  copyFileSync(join(build, 'src/morvane-updater'), join(folder, 'morvane-updater'));
  chmodSync(join(folder, program), 0o755);
  chmodSync(join(folder, 'morvane-updater'), 0o755);
  return folder;
}

// Every entry of a tree: kind, permissions and content hash or link target.
function snapshot(root) {
  const out = {};
  const walk = (rel) => {
    for (const name of readdirSync(join(root, rel)).sort()) {
      const path = join(root, rel, name);
      const st = lstatSync(path);
      const key = join(rel, name);
      if (st.isSymbolicLink()) out[key] = `link ${readlinkSync(path)}`;
      else if (st.isDirectory()) {
        out[key] = `dir ${st.mode.toString(8)}`;
        walk(key);
      } else out[key] = `file ${st.mode.toString(8)} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`;
    }
  };
  walk('');
  return out;
}

// A tar.gz of the named members of `stage`, in this order, without
// descending into folders.
function tarGz(name, stage, members) {
  const file = join(work, `${name}.tar.gz`);
  // An empty list is given as an empty file list, or tar refuses it.
  run('tar', ['--no-recursion', '-czf', file, '-C', stage, ...(members.length ? members : ['-T', '/dev/null'])]);
  return file;
}

// The new version: a program that notes that it ran and from where, and
// the helpers that its next update runs.
function newVersion(stage, top = 'morvane-0.9.0') {
  mkdirSync(join(stage, top), { recursive: true });
  writeFileSync(join(stage, top, program), '#!/bin/sh\nprintf "new version at %s\\n" "$0" > "$MV_E2E_RESTARTED"\n',
    { mode: 0o755 });
  writeFileSync(join(stage, top, 'VERSION'), '0.9.0\n');
  const helpers = ['morvane-updater', 'morvane-swap-helper'];
  for (const helper of helpers) writeFileSync(join(stage, top, helper), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  return [top, `${top}/${program}`, `${top}/VERSION`, ...helpers.map((helper) => `${top}/${helper}`)];
}

function windowId(title) {
  try {
    return run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n').filter(Boolean)[0];
  } catch {
    return undefined;
  }
}

// Answers the real dialog with this title by keyboard: Return presses its
// default button ("Update now"), Escape closes it without one.
async function answer(title, key) {
  const id = await waitFor(`the dialog "${title}"`, () => windowId(title), 60000);
  run('xdotool', ['windowfocus', '--sync', id], { timeout: 10000 });
  run('xdotool', ['key', '--clearmodifiers', key], { timeout: 10000 });
  await waitFor(`the dialog "${title}" to close`, () => !windowId(title), 20000);
}

function startInstalled(folder) {
  const marker = join(folder, '..', '..', 'restarted');
  const shell = startShell(join(folder, program), [], {
    env: {
      http_proxy: `http://127.0.0.1:${server.address().port}`,
      HTTP_PROXY: '', no_proxy: '', NO_PROXY: '', all_proxy: '', ALL_PROXY: '',
      LANGUAGE: 'en', LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8',
      MV_E2E_RESTARTED: marker,
    },
  });
  return { shell, marker };
}

test('an accepted update is downloaded, verified and installed, and the restarted program is the new one', async () => {
  const folder = installedProgram('valid');
  const stage = join(work, 'valid-stage');
  const archive = tarGz('valid', stage, newVersion(stage));
  offer(archive, sign(archive));
  const { shell, marker } = startInstalled(folder);
  try {
    await answer('New version', 'Return');
    await waitFor('the restarted program', () => existsSync(marker) && readFileSync(marker, 'utf8'), 60000);
    assert.equal(readFileSync(marker, 'utf8'), `new version at ${join(folder, program)}\n`);
    const { code } = await Promise.race([shell.exited, new Promise((r) => setTimeout(() => r({ code: 'running' }), 20000))]);
    assert.equal(code, 0, shell.stderr());
    assert.deepEqual(Object.keys(snapshot(folder)), ['VERSION', program, 'morvane-swap-helper', 'morvane-updater']);
    assert.equal(readFileSync(join(folder, 'VERSION'), 'utf8'), '0.9.0\n');
    assert.deepEqual(readdirSync(join(folder, '..')), ['morvane'], 'nothing is left beside the installed folder');
    assert.deepEqual(requests.slice(-2), ['/desktop/latest.json', '/release.tar.gz']);
  } finally {
    await shell.stop();
  }
});

const hostile = [
  ['an archive signed with another key', () => {
    const stage = join(work, 'other-stage');
    const archive = tarGz('other', stage, newVersion(stage));
    const keys = join(work, 'other-key');
    mkdirSync(keys, { recursive: true });
    run('minisign', ['-G', '-W', '-p', join(keys, 'key.pub'), '-s', join(keys, 'key.sec')], { stdio: 'ignore' });
    return [archive, sign(archive, join(keys, 'key.sec'))];
  }],
  ['a truncated archive', () => {
    const stage = join(work, 'cut-stage');
    const members = newVersion(stage);
    // Data that does not compress, so that the cut falls inside it.
    writeFileSync(join(stage, 'morvane-0.9.0/data'), randomBytes(256 * 1024));
    const whole = readFileSync(tarGz('whole', stage, [...members, 'morvane-0.9.0/data']));
    const cut = join(work, 'cut.tar.gz');
    writeFileSync(cut, whole.subarray(0, Math.floor(whole.length / 2)));
    return [cut, sign(cut)];
  }],
  ['an archive with a chain of links leading out', () => {
    const stage = join(work, 'chain-stage');
    const members = newVersion(stage);
    mkdirSync(join(stage, 'morvane-0.9.0/d'));
    symlinkSync('..', join(stage, 'morvane-0.9.0/d/b'));
    symlinkSync('d/b/..', join(stage, 'morvane-0.9.0/c'));
    const archive = tarGz('chain', stage, [...members, 'morvane-0.9.0/d', 'morvane-0.9.0/d/b', 'morvane-0.9.0/c']);
    return [archive, sign(archive)];
  }],
  ['an empty archive', () => {
    const stage = join(work, 'empty-stage');
    mkdirSync(stage, { recursive: true });
    const archive = tarGz('empty', stage, []);
    return [archive, sign(archive)];
  }],
  ['an archive without the update helper', () => {
    const stage = join(work, 'no-helper-stage');
    const archive = tarGz('no-helper', stage, newVersion(stage).filter((m) => !m.endsWith('/morvane-updater')));
    return [archive, sign(archive)];
  }],
  ['an archive with two top folders', () => {
    const stage = join(work, 'two-stage');
    const archive = tarGz('two', stage, [...newVersion(stage, 'a'), ...newVersion(stage, 'b')]);
    return [archive, sign(archive)];
  }],
];

for (const [name, make] of hostile) {
  test(`${name} leaves the installed folder byte for byte as it was`, async () => {
    const folder = installedProgram(name.replace(/\W+/g, '-'));
    const [archive, signature] = make();
    offer(archive, signature);
    const before = snapshot(join(folder, '..'));
    const { shell, marker } = startInstalled(folder);
    try {
      await answer('New version', 'Return');
      await answer('Update failed', 'Escape');
      await waitForTitle((t) => t === 'E2E update answer=installing aborted=1', 20000);
      assert.deepEqual(snapshot(join(folder, '..')), before);
      assert.ok(!existsSync(marker), 'nothing was restarted');
    } finally {
      await shell.stop();
    }
  });
}

// The processes running this program, from /proc.
function processesOf(program) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  }).map(Number);
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

test('quitting during a slow download ends the update helper, and the installed folder stays as it was', async () => {
  const folder = installedProgram('quit');
  const stage = join(work, 'quit-stage');
  const members = newVersion(stage);
  // Data that does not compress: the trickled download takes minutes.
  writeFileSync(join(stage, 'morvane-0.9.0/data'), randomBytes(256 * 1024));
  const archive = tarGz('quit', stage, [...members, 'morvane-0.9.0/data']);
  offer(archive, sign(archive));
  trickled.add('/release.tar.gz');
  const updater = join(folder, 'morvane-updater');
  const before = snapshot(join(folder, '..'));
  const { shell, marker } = startInstalled(folder);
  try {
    await answer('New version', 'Return');
    await waitFor('the download', () => requests.at(-1) === '/release.tar.gz', 30000);
    const [helper] = await waitFor('the update helper', () => processesOf(updater).length && processesOf(updater), 10000);
    const shellPid = parentOf(helper);
    assert.deepEqual(processesOf(join(folder, program)), [shellPid], 'the helper is the shell\'s child');
    // Only the shell is ended, as a desktop ends it at logout: not its
    // process group, which holds the helper too.
    process.kill(shellPid, 'SIGTERM');
    await waitFor('the shell to end', () => processesOf(join(folder, program)).length === 0, 20000);
    await waitFor('the update helper to end', () => processesOf(updater).length === 0, 10000);
    assert.deepEqual(snapshot(join(folder, '..')), before);
    assert.ok(!existsSync(marker), 'nothing was restarted');
  } finally {
    trickled.delete('/release.tar.gz');
    await shell.stop();
  }
});
