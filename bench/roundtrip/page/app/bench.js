// Sends sequential calls through the framework's invoke, in alternating
// blocks of the bare echo and of testhook_update, so that both series see the
// same engine state. The shell times the calls as they arrive; the page adds
// its own total per series, since its clock is too coarse for single calls.
// Then it sends each series again with many calls in flight at once, and
// times until every one of them has been answered.
const invoke = (command, args) => window.__MVFW__.core.invoke(command, args);

async function block(command, count) {
  const start = performance.now();
  for (let i = 0; i < count; i += 1) await invoke(command, {});
  return performance.now() - start;
}

// Sends `count` calls without waiting between them; answers the time until
// the last one settled and how many were answered.
async function inFlight(command, count) {
  const start = performance.now();
  const settled = await Promise.allSettled(Array.from({ length: count }, () => invoke(command, {})));
  const ms = performance.now() - start;
  return { command, count, ms, answered: settled.filter((r) => r.status === 'fulfilled').length };
}

async function run() {
  const plan = await invoke('bench_plan', {});
  await block('bench_echo', plan.warmup);
  await block('testhook_update', plan.warmup);
  await invoke('bench_measure', {});
  const total = { echo: 0, gate: 0 };
  for (let done = 0; done < plan.calls; done += plan.block) {
    const count = Math.min(plan.block, plan.calls - done);
    total.echo += await block('bench_echo', count);
    total.gate += await block('testhook_update', count);
  }
  const parallel = [];
  for (const count of plan.inFlight) {
    parallel.push(await inFlight('bench_echo', count));
    parallel.push(await inFlight('testhook_update', count));
  }
  document.getElementById('status').textContent = 'done';
  await invoke('bench_done', { pageEchoMs: total.echo, pageGateMs: total.gate, inFlight: parallel });
}

run().catch((error) => invoke('bench_done', { error: String(error && error.message ? error.message : error) }));
