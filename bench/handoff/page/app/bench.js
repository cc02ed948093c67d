// Registers the page's handler for callback links and tells the benchmark
// of each link as soon as the handler has it, and that it is ready.
const invoke = (command, args) => window.__MVFW__.core.invoke(command, args);

MV_NATIVE.onAuthRedirect((url) => invoke('bench_got', { url }));
invoke('bench_ready', {});
