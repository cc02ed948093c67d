// Per-request cost of answering the asset origin from the compiled-in store,
// beside its floor: raw Brotli decoding of the same bytes.
//
// Each serve benchmark answers one request as the backend does, from the
// request URL to the finished response, and then gives the body back to the
// pool of answer buffers as the backend does once the engine has read it.
// The raw decode benchmarks decode the same compressed bytes into one buffer
// that they keep, with the decoder's memory taken from an arena that is
// never given back: nothing but the decoding itself. The goal is that
// serving a script costs no more than a tenth over decoding it.
//
// By default every benchmark runs five times, the runs of all benchmarks
// interleaved at random so that a change in the machine's load touches the
// program and its baseline alike; the medians are compared at the end. The
// load average stands in the header. Every answer is checked: status 200,
// and for the generated files of known size their whole length.
//
// Run: build/bench/assets/bench_assets [Google Benchmark flags]

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets_bench_bundle.hpp"
#include "main/kontext.hpp"
#include "mv/answer_buffers.hpp"
#include "mv/assets/serve.hpp"

namespace {

const std::string origin(mv::assets::asset_origin);

// The policy the shell serves its pages with.
mv::ContentPolicy shell_policy() { return morvane::content_policy(); }

void serve_path(benchmark::State& state, const char* path, std::size_t expected_bytes) {
    const auto& store = mv_bench::embedded_store();
    const auto policy = shell_policy();
    const std::string url = origin + path;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = mv::assets::serve(store, policy, url, origin);
        bytes = response.body.size();
        if (response.status != 200 || (expected_bytes && bytes != expected_bytes)) {
            state.SkipWithError("the answer is not the whole file");
            break;
        }
        benchmark::DoNotOptimize(response);
        mv::answer_buffers().give_back(std::move(response.body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

// Memory for the raw decoder: one block that grows to what a decode needs
// and is reset, never freed, between decodes.
struct Arena {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    std::vector<std::size_t> sizes;
    std::size_t next = 0;

    static void* allocate(void* self, std::size_t size) noexcept {
        auto* arena = static_cast<Arena*>(self);
        if (arena->next == arena->blocks.size()) {
            arena->blocks.emplace_back(new (std::nothrow) unsigned char[size]);
            arena->sizes.push_back(size);
        } else if (arena->sizes[arena->next] < size) {
            arena->blocks[arena->next].reset(new (std::nothrow) unsigned char[size]);
            arena->sizes[arena->next] = size;
        }
        return arena->blocks[arena->next++].get();
    }
    static void release(void*, void*) noexcept {}
};

void raw_decode(benchmark::State& state, const char* key, std::size_t expected_bytes) {
    const auto* entry = mv_bench::embedded_store().find(key);
    if (!entry || entry->size != expected_bytes) {
        state.SkipWithError("the bundle lacks the file");
        return;
    }
    std::string out(entry->size, '\0');
    Arena arena;
    for (auto _ : state) {
        arena.next = 0;
        BrotliDecoderState* decoder = BrotliDecoderCreateInstance(&Arena::allocate, &Arena::release, &arena);
        std::size_t available_in = entry->compressed.size();
        const std::uint8_t* next_in = entry->compressed.data();
        std::size_t available_out = out.size();
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
        const auto result =
            BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        BrotliDecoderDestroyInstance(decoder);
        if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0) {
            state.SkipWithError("the file did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

// The generated scripts' lengths (see CMakeLists.txt).
constexpr std::size_t medium_bytes = 100'031;
constexpr std::size_t large_bytes = 338'347;

void BM_ServeSmallScript(benchmark::State& state) { serve_path(state, "/app/small.js", 0); }
void BM_ServeMediumScript(benchmark::State& state) { serve_path(state, "/app/medium.js", medium_bytes); }
void BM_RawDecodeMediumScript(benchmark::State& state) { raw_decode(state, "/app/medium.js", medium_bytes); }
void BM_ServeLargeScript(benchmark::State& state) { serve_path(state, "/app/large.js", large_bytes); }
void BM_RawDecodeLargeScript(benchmark::State& state) { raw_decode(state, "/app/large.js", large_bytes); }
// An HTML answer: decoding, UTF-8 check and the policy header.
void BM_ServeIndexPage(benchmark::State& state) { serve_path(state, "/", 0); }
// A route of the web client: three misses, then the index page.
void BM_ServeRouteFallback(benchmark::State& state) { serve_path(state, "/games/123?tab=moves", 0); }

// The lookup alone, without decoding.
void BM_FindOnly(benchmark::State& state) {
    const auto& store = mv_bench::embedded_store();
    for (auto _ : state) benchmark::DoNotOptimize(store.find("/app/large.js"));
}

BENCHMARK(BM_ServeSmallScript);
BENCHMARK(BM_ServeMediumScript);
BENCHMARK(BM_RawDecodeMediumScript);
BENCHMARK(BM_ServeLargeScript);
BENCHMARK(BM_RawDecodeLargeScript);
BENCHMARK(BM_ServeIndexPage);
BENCHMARK(BM_ServeRouteFallback);
BENCHMARK(BM_FindOnly);

// Prints the console table, then each served script beside its raw decode
// (medians when the runs were repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration)
                times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_ServeMediumScript", "BM_RawDecodeMediumScript"},
            {"BM_ServeLargeScript", "BM_RawDecodeLargeScript"},
        };
        for (const auto& [served, raw] : pairs) {
            if (!times_.count(served) || !times_.count(raw)) continue;
            const auto [served_real, served_cpu] = times_[served];
            const auto [raw_real, raw_cpu] = times_[raw];
            std::printf("%-22s real %7.3f ms, raw decode %7.3f ms, ratio %.2fx; CPU %7.3f ms, raw decode %7.3f ms, "
                        "ratio %.2fx\n",
                        served, served_real / 1e6, raw_real / 1e6, served_real / raw_real, served_cpu / 1e6,
                        raw_cpu / 1e6, served_cpu / raw_cpu);
        }
    }

private:
    // Real and CPU time per benchmark. On a busy machine the real time
    // includes the time the thread waited for a processor; the CPU time
    // does not.
    std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first, so that flags given on the command line override them.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
