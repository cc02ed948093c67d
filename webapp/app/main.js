// Stand-in for the Morvane web client: shows the product name and what the
// shell handed to this page, so that starting the shell shows it working.

const app = document.getElementById('app');

function section(title, text) {
  const h2 = document.createElement('h2');
  h2.textContent = title;
  const pre = document.createElement('pre');
  pre.textContent = text;
  app.append(h2, pre);
}

function nativeMembers(native) {
  if (!native) return 'absent (running outside the shell)';
  return Object.keys(native)
    .map((key) => `${key}: ${typeof native[key] === 'function' ? 'function' : JSON.stringify(native[key])}`)
    .join('\n');
}

async function version() {
  try {
    const response = await fetch('/version.json');
    return JSON.stringify(await response.json(), null, 2);
  } catch (error) {
    return `unavailable (${error})`;
  }
}

const heading = document.createElement('h1');
heading.textContent = 'Morvane';
const note = document.createElement('p');
note.textContent = `Stand-in web client, served from ${self.origin}.`;
app.replaceChildren(heading, note);

section('__MV_SHELL__', window.__MV_SHELL__ ? JSON.stringify(window.__MV_SHELL__, null, 2) : 'absent');
section('MV_NATIVE', nativeMembers(window.MV_NATIVE));
section('version.json', await version());
