// Sends sequential calls through the framework's invoke, in alternating
// blocks of the port echo and of testhook_update, so that both series see the
// same engine state; which of the two goes first alternates too. The shell times the calls as they arrive; the page adds
// its own total per series, since its clock is too coarse for single calls.
// Then it sends each series again with many calls in flight at once, and
// times until every one of them has been answered.
const invoke = (command, args) => window.__MVFW__.core.invoke(command, args);

// Every call of a timed block names the block, so the shell never takes the
// step from one block to the next for a round trip.
async function block(command, count, tag = {}) {
  const start = performance.now();
  for (let i = 0; i < count; i += 1) await invoke(command, tag);
  return performance.now() - start;
}

// Sends `count` calls without waiting between them; answers the time until
// the last one settled and how many were answered, and answered rightly: the
// echo must give each call its own argument back, testhook_update null.
async function inFlight(command, count, round) {
  const start = performance.now();
  const settled = await Promise.allSettled(Array.from({ length: count }, (_, i) => invoke(command, { i })));
  const ms = performance.now() - start;
  const right = settled.filter((r, i) => r.status === 'fulfilled'
    && (command === 'bench_echo' ? r.value && r.value.i === i : r.value === null)).length;
  return { command, count, round, ms, answered: right };
}

async function run() {
  const plan = await invoke('bench_plan', {});
  await block('bench_echo', plan.warmup);
  await block('testhook_update', plan.warmup);
  // Only the sequential series is timed on the shell's side.
  await invoke('bench_measure', {});
  const total = { echo: 0, gate: 0 };
  for (let done = 0, n = 0; done < plan.calls; done += plan.block, n += 2) {
    const count = Math.min(plan.block, plan.calls - done);
    if (n % 4 === 0) {
      total.echo += await block('bench_echo', count, { b: n });
      total.gate += await block('testhook_update', count, { b: n + 1 });
    } else {
      total.gate += await block('testhook_update', count, { b: n });
      total.echo += await block('bench_echo', count, { b: n + 1 });
    }
  }
  await invoke('bench_measure_end', {});
  // The first burst of a run meets a cold engine (its buffers and the
  // shell's pool are not grown yet): one untimed burst of each kind first.
  // Then every size runs `rounds` times, and which kind goes first
  // alternates from round to round.
  const warm = Math.max(...plan.inFlight);
  await inFlight('bench_echo', warm, 0);
  await inFlight('testhook_update', warm, 0);
  const parallel = [];
  for (const count of plan.inFlight) {
    for (let round = 1; round <= plan.rounds; round += 1) {
      const order = round % 2 ? ['bench_echo', 'testhook_update'] : ['testhook_update', 'bench_echo'];
      for (const command of order) parallel.push(await inFlight(command, count, round));
    }
  }
  document.getElementById('status').textContent = 'done';
  await invoke('bench_done', { pageEchoMs: total.echo, pageGateMs: total.gate, inFlight: parallel });
}

run().catch((error) => invoke('bench_done', { error: String(error && error.message ? error.message : error) }));
