// URL parsing throughput over the web-platform-tests inputs (each with its
// base, as the data gives it), and over a few addresses the shell parses on
// every navigation. Reports bytes/s of input and URLs/s (items/s).

#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mv/url.hpp"

namespace {

// One parse input, with the already parsed base that relative inputs resolve against; empty when
// the data gives none.
struct Case {
    std::string input;
    std::optional<mv::url::Url> base;
};

const std::vector<Case>& wpt_cases() {
    // Loaded and parsed once per process. A missing file yields an empty list, which run reports
    // as a skipped benchmark.
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        std::ifstream file(std::string(MV_TESTDATA_DIR) + "/url/urltestdata.json");
        if (!file.good()) return out;
        for (const auto& t : nlohmann::json::parse(file)) {
            if (!t.is_object()) continue;
            Case c{t["input"].get<std::string>(), std::nullopt};
            if (!t["base"].is_null()) {
                auto b = mv::url::parse(t["base"].get<std::string>());
                // A case whose base itself fails to parse is dropped, since there is no base to
                // pass.
                if (!b) continue;
                c.base = *b;
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

void run(benchmark::State& state, const std::vector<Case>& cases) {
    if (cases.empty()) {
        state.SkipWithError("no test data");
        return;
    }
    // Input bytes are counted once, outside the timed loop; every iteration parses all the cases.
    std::size_t bytes = 0;
    for (const auto& c : cases) bytes += c.input.size();
    for (auto _ : state) {
        for (const auto& c : cases) {
            // Passes a pointer into the stored base, or null when the case has none.
            auto r = mv::url::parse(c.input, c.base ? &*c.base : nullptr);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}

void BM_ParseWpt(benchmark::State& state) { run(state, wpt_cases()); }
BENCHMARK(BM_ParseWpt);

// Only the cases without a non-ASCII host, so that the IDNA step does not dominate.
void BM_ParseWptAsciiHosts(benchmark::State& state) {
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        for (const auto& c : wpt_cases()) {
            bool ascii = true;
            // Drops any input with a byte of 0x80 or above or any "%" anywhere in the string, not
            // only in its host.
            for (unsigned char ch : c.input) ascii = ascii && ch < 0x80 && ch != '%';
            if (ascii) out.push_back(c);
        }
        return out;
    }();
    run(state, cases);
}
BENCHMARK(BM_ParseWptAsciiHosts);

void BM_ParseShellAddresses(benchmark::State& state) {
    // Fixed addresses with no base; each is parsed as an absolute URL.
    static const std::vector<Case> cases = {
        {"https://app.morvane.example/oauth/auth?client_id=morvane-desktop&response_type=code"
         "&redirect_uri=morvane%3A%2F%2Foauth%2Fcallback&state=0123456789abcdef",
         std::nullopt},
        {"morvane://oauth/callback?code=abcdefghijklmnop&state=0123456789abcdef", std::nullopt},
        {"morvane-asset://localhost/app/views/partie.js", std::nullopt},
        {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b/turnstile/if/ov2/av0/",
         std::nullopt},
        {"about:blank", std::nullopt},
        {"mailto:support@morvane.example?subject=Hallo%20Welt", std::nullopt},
    };
    run(state, cases);
}
BENCHMARK(BM_ParseShellAddresses);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
