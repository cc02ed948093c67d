// Per-request cost of answering the asset origin from the compiled-in store.

#include <benchmark/benchmark.h>

#include <string>

#include "assets_bench_bundle.hpp"
#include "main/kontext.hpp"
#include "mv/assets/serve.hpp"

namespace {

const std::string origin(mv::assets::asset_origin);

// The policy the shell serves its pages with.
mv::ContentPolicy shell_policy() { return morvane::content_policy(); }

void serve_path(benchmark::State& state, const char* path) {
    const auto& store = mv_bench::embedded_store();
    const auto policy = shell_policy();
    const std::string url = origin + path;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = mv::assets::serve(store, policy, url, origin);
        bytes = response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ServeSmallScript(benchmark::State& state) { serve_path(state, "/app/small.js"); }
void BM_ServeMediumScript(benchmark::State& state) { serve_path(state, "/app/medium.js"); }
void BM_ServeLargeScript(benchmark::State& state) { serve_path(state, "/app/large.js"); }
// An HTML answer: decoding, UTF-8 check and the policy header.
void BM_ServeIndexPage(benchmark::State& state) { serve_path(state, "/"); }
// A route of the web client: three misses, then the index page.
void BM_ServeRouteFallback(benchmark::State& state) { serve_path(state, "/games/123?tab=moves"); }

// The lookup alone, without decoding.
void BM_FindOnly(benchmark::State& state) {
    const auto& store = mv_bench::embedded_store();
    for (auto _ : state) benchmark::DoNotOptimize(store.find("/app/large.js"));
}

// Brotli decoding alone.
void BM_DecompressLarge(benchmark::State& state) {
    const auto& store = mv_bench::embedded_store();
    const auto* entry = store.find("/app/large.js");
    for (auto _ : state) benchmark::DoNotOptimize(mv::assets::AssetStore::decompress(*entry));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

BENCHMARK(BM_ServeSmallScript);
BENCHMARK(BM_ServeMediumScript);
BENCHMARK(BM_ServeLargeScript);
BENCHMARK(BM_ServeIndexPage);
BENCHMARK(BM_ServeRouteFallback);
BENCHMARK(BM_FindOnly);
BENCHMARK(BM_DecompressLarge);

}  // namespace

BENCHMARK_MAIN();
