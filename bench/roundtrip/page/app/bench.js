// Sends sequential calls through the framework's invoke, in alternating
// blocks of the bare echo and of testhook_update, so that both series see the
// same engine state. The shell times the calls as they arrive; the page adds
// its own total per series, since its clock is too coarse for single calls.
const invoke = (command, args) => window.__MVFW__.core.invoke(command, args);

async function block(command, count) {
  const start = performance.now();
  for (let i = 0; i < count; i += 1) await invoke(command, {});
  return performance.now() - start;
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
  document.getElementById('status').textContent = 'done';
  await invoke('bench_done', { pageEchoMs: total.echo, pageGateMs: total.gate });
}

run().catch((error) => invoke('bench_done', { error: String(error && error.message ? error.message : error) }));
