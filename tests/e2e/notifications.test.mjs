// Notifications in the real shell: the page posts one through the bridge,
// the fake notification server on the shell's bus records what arrived, and
// a click there reaches the page's click handler through the queue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startShell, waitForTitle, windowTitles, build } from './lib.mjs';

let shell;

before(() => {
  shell = startShell(join(build, 'tests/e2e/morvane-e2e-notifications'), [], { notifications: true });
});

after(async () => {
  await shell?.stop();
});

async function title(predicate, what) {
  try {
    return await waitForTitle(predicate);
  } catch (error) {
    throw new Error(`${what}: ${error.message}; titles: ${JSON.stringify(windowTitles())}`);
  }
}

// gdbus prints the JSON text as a GVariant string: ('[...]',).
async function calls() {
  const out = (await shell.notificationServer('Calls')).trim();
  const text = /^\('(.*)',\)$/s.exec(out)?.[1];
  assert.ok(text !== undefined, out);
  return JSON.parse(text.replace(/\\(.)/g, '$1'));
}

test('a notification from the page, clicked on the desktop, reaches the page once', async () => {
  await title((t) => t.startsWith('E2E notify posted=true'), 'the page posted');
  const posted = await calls();
  assert.equal(posted.length, 1);
  assert.equal(posted[0].summary, 'Zug in Partie 9');
  assert.equal(posted[0].body, 'Gegner zog e2-e4 <b>&</b>');
  assert.equal(posted[0].app_name, 'Morvane');
  assert.deepEqual(posted[0].actions, ['default', '']);
  // Started from the build folder, not from the installed application
  // folder: the notification names no desktop entry and no icon of the
  // icon theme, and carries the compiled-in icon's 32 x 32 pixels.
  const { 'image-data': image, ...hints } = posted[0].hints;
  assert.deepEqual(hints, { 'suppress-sound': true });
  assert.equal(posted[0].app_icon, '');
  assert.deepEqual(image.slice(0, 6), [32, 32, 128, true, 8, 4]);
  assert.equal(image[6].length, 32 * 32 * 4);

  await shell.notificationServer('Click', [String(posted[0].id)]);
  assert.equal(await title((t) => /clicks=(?!none)/.test(t), 'the click arrived'),
    'E2E notify posted=true clicks=/partie/9?zug=2');
  // The click was pulled once; nothing arrives later.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(windowTitles().includes('E2E notify posted=true clicks=/partie/9?zug=2'));
});
