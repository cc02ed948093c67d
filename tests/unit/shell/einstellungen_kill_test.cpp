// The settings file under a writer killed with SIGKILL at random moments:
// a thousand forks take longer than the other unit tests together, so this
// trial is a test program of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "einstellungen/einstellungen.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

std::string lesen(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void schreiben(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A memory file system where there is one: what the trial shows (the
// rename) does not depend on the disk, and a loaded disk's fsync would only
// stretch it.
fs::path ordner() {
    const std::string name = "mv-settings-kill-" + std::to_string(::getpid());
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return fs::path("/dev/shm") / name;
    return fs::temp_directory_path() / name;
}

// A writer killed at a random moment leaves the old or the new file, never a
// partial one. Each trial forks a child that stores a large value and kills
// it after a random delay that spans the child's whole life.
TEST(EinstellungenAbbruch, WriterKilledAtRandomPointsLeavesOldOrNewFile) {
    const fs::path basis = ordner();
    fs::remove_all(basis);
    const fs::path pfad = basis / "einstellungen.json";
    const std::string gross(16 * 1024, 'n');
    const std::string alt = "{\n  \"language\": \"de\",\n  \"zeta\": 1\n}";
    // The temporary files the killed writers left: each writer names its
    // own after its process.
    auto reste = [&] {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(basis, ec))
            if (e.path() != pfad) out.push_back(e.path());
        return out;
    };
    auto zuruecksetzen = [&] {
        for (const auto& rest : reste()) fs::remove(rest);
        schreiben(pfad, alt);
    };
    auto schreiber = [&] {
        const pid_t kind = ::fork();
        if (kind == 0) {
            (void)setzen_in(pfad, "zeta", gross);
            ::_exit(0);
        }
        return kind;
    };

    // How long a child takes from fork to its end, to spread the kills over it.
    zuruecksetzen();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        const pid_t kind = schreiber();
        ASSERT_GT(kind, 0);
        ::waitpid(kind, nullptr, 0);
    }
    const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 20;
    const std::string neu = lesen(pfad);
    ASSERT_NE(neu, alt);

    std::mt19937 zufall(12345);
    std::uniform_int_distribution<long> verzoegerung(0, dauer.count() * 3 / 2);
    constexpr int versuche = 1000;
    // Resets the file and kills a writer at a random moment; false when the
    // writer could not be started.
    auto abbrechen = [&] {
        zuruecksetzen();
        const pid_t kind = schreiber();
        if (kind <= 0) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(verzoegerung(zufall)));
        ::kill(kind, SIGKILL);
        ::waitpid(kind, nullptr, 0);
        return true;
    };
    int alte = 0, neue = 0, mit_tmp = 0;
    for (int i = 0; i < versuche; ++i) {
        ASSERT_TRUE(abbrechen());
        const std::string jetzt = lesen(pfad);
        if (jetzt == alt) ++alte;
        else if (jetzt == neu) ++neue;
        else FAIL() << "trial " << i << ": partial file of " << jetzt.size() << " bytes";
        if (!reste().empty()) ++mit_tmp;
    }
    std::printf("settings writer killed %d times: %d old, %d new, %d with a temporary file left (a writer lives ~%ld us)\n",
                versuche, alte, neue, mit_tmp, static_cast<long>(dauer.count()));
    // The kills must have landed before and after the rename, and some in
    // the middle of writing, or the trial shows nothing.
    EXPECT_GT(alte, 0);
    EXPECT_GT(neue, 0);
    EXPECT_GT(mit_tmp, 0);

    // What a killed writer left is removed by the next write.
    for (int i = 0; i < versuche && reste().empty(); ++i) ASSERT_TRUE(abbrechen());
    ASSERT_FALSE(reste().empty());
    ASSERT_TRUE(setzen_in(pfad, "language", "fr"));
    EXPECT_TRUE(reste().empty()) << reste().front();
    fs::remove_all(basis);
}

}  // namespace
}  // namespace morvane::test
