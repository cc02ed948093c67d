// Counts the callback links the page's handler is given and reports the
// counts to the benchmark once the handler has been quiet for a moment:
// every link received, and every one that had come before (a duplicate).
const invoke = (command, args) => window.__MVFW__.core.invoke(command, args);

const seen = new Set();
let received = 0;
let duplicates = 0;
let reportPending = false;

function report() {
  reportPending = false;
  invoke('bench_counts', { received, duplicates });
}

MV_NATIVE.onAuthRedirect((url) => {
  received++;
  if (seen.has(url)) duplicates++;
  else seen.add(url);
  if (!reportPending) {
    reportPending = true;
    setTimeout(report, 0);
  }
});
invoke('bench_ready', {});
