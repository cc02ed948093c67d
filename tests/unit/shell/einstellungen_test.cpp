/*
 * Tests the settings store: where its JSON file lives, how it loads, and how `setzen` rewrites it.
 * Loading treats any file that cannot be read as one JSON object (wrong type, bad syntax, bad
 * UTF-8, too deep, too large, a FIFO) as an empty object. Writing goes through the durable writer,
 * so the tests check that it leaves no temporary file, is not stopped by stale ones, replaces
 * links, and keeps the old file when it fails. The `EinstellungenViel` fixture moves the folder to
 * memory so that hundreds of writes from parallel threads stay fast while the test checks that no
 * key is lost.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "einstellungen/einstellungen.hpp"
#include "fifo_release.hpp"
#include "mv/durable_file.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string because the stream fails
// and the iterator range is empty.
std::string lesen(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a test can put a file in a configuration folder that does
// not exist yet.
void schreiben(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class Einstellungen : public ShellTest {
protected:
    fs::path datei() { return fake.desktop.config_directory / "einstellungen.json"; }
    // Everything in the configuration folder, by name.
    std::vector<std::string> namen() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fake.desktop.config_directory))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An empty configuration folder means there is nowhere to keep settings: there is no path, loading
// gives an empty object, and a write fails with a message instead of writing somewhere else.
TEST_F(Einstellungen, PathIsTheFileInTheConfigurationFolder) {
    EXPECT_EQ(einstellungen_pfad(*app), fake.desktop.config_directory / "einstellungen.json");
    fake.desktop.config_directory.clear();
    EXPECT_EQ(einstellungen_pfad(*app), std::nullopt);
    EXPECT_EQ(laden(*app), mv::Json::object());
    auto r = setzen(*app, "language", "de");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "kein Konfigurationsordner");
}

// Each case is written over the previous one, so each load sees only its own text.
TEST_F(Einstellungen, WhatCannotBeReadCountsAsEmpty) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"array", R"(["language"])"},
        {"string", R"("de")"},
        {"null", "null"},
        {"invalid", R"({"language": )"},
        {"trailing", R"({"language": "de"} x)"},
        {"two values", R"({} {})"},
        {"not UTF-8", "{\"language\": \"d\xff\"}"},
        {"empty", ""},
        {"too deep", "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"},
        {"too large", "{\"a\": \"" + std::string(einstellungen_grenze, 'x') + "\"}"},
    };
    // After a failed load, `setzen` starts from an empty object, so the unreadable content is
    // replaced rather than merged and the file holds only the new key.
    for (const auto& c : cases) {
        schreiben(datei(), c.text);
        EXPECT_EQ(laden(*app), mv::Json::object()) << c.what;
        EXPECT_EQ(gespeicherte_sprache(*app), std::nullopt) << c.what;
        ASSERT_TRUE(setzen(*app, "language", "fr")) << c.what;
        EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"fr\"\n}") << c.what;
    }
    // A missing file also loads as an empty object.
    fs::remove(datei());
    EXPECT_EQ(laden(*app), mv::Json::object());

    // Brackets inside strings do not count as nesting.
    schreiben(datei(), "{\"a\": \"" + std::string(200, '[') + "\\\"\", \"language\": 5}");
    // The stored value comes back as raw JSON even when it is not a string.
    EXPECT_EQ(gespeicherte_sprache(*app), mv::Json(5));
}

// Opening a FIFO for reading blocks until a writer appears, so both calls must return without one.
TEST_F(Einstellungen, AFifoAtTheFileCountsAsEmptyAtOnce) {
    fs::create_directories(fake.desktop.config_directory);
    ASSERT_EQ(::mkfifo(datei().c_str(), 0600), 0);
    {
        mv::test::FifoRelease guard(datei(), std::chrono::seconds(3));
        EXPECT_EQ(laden(*app), mv::Json::object());
        EXPECT_EQ(gespeicherte_sprache(*app), std::nullopt);
        EXPECT_TRUE(guard.finished_in_time()) << "the read waited for a writer";
    }
    // The next write puts a settings file in its place.
    mv::test::FifoRelease guard(datei(), std::chrono::seconds(3));
    ASSERT_TRUE(setzen(*app, "language", "fr"));
    EXPECT_TRUE(guard.finished_in_time()) << "the write waited for a writer";
    EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"fr\"\n}");
}

// Keys come back sorted by their bytes: uppercase 'A' (0x41) before lowercase letters, and the
// escaped ä, written back as raw UTF-8 bytes C3 A4, after all ASCII. Nested values are indented
// two more spaces per level.
TEST_F(Einstellungen, StoredFormKeepsForeignMembersInByteOrder) {
    schreiben(datei(), R"({"zeta": [1, {"b": true}], "Alpha": null, "language": "de", "\u00e4": "x"})");
    ASSERT_TRUE(setzen(*app, "language", "ru"));
    EXPECT_EQ(lesen(datei()),
              "{\n"
              "  \"Alpha\": null,\n"
              "  \"language\": \"ru\",\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": true\n"
              "    }\n"
              "  ],\n"
              "  \"\xc3\xa4\": \"x\"\n"
              "}");
    EXPECT_EQ(gespeicherte_sprache(*app), mv::Json("ru"));
    EXPECT_EQ(namen(), std::vector<std::string>{"einstellungen.json"}) << "no temporary file is left";
}

// `setzen` creates the three missing folder levels itself.
TEST_F(Einstellungen, CreatesTheFolderAndALeftoverTemporaryFileDoesNotStandInTheWay) {
    fake.desktop.config_directory = dir / "a" / "b" / "config";
    ASSERT_TRUE(setzen(*app, "language", "it"));
    EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"it\"\n}");

    // Left by a write that a crash cut short, in this process or another.
    schreiben(fake.desktop.config_directory / "einstellungen.json.tmp", "{\"half");
    // Stale temporary files at both the plain `.tmp` name and the first durable temporary name
    // must not stop the next write.
    schreiben(mv::durable_temporary_path(datei(), 0), "{\"half");
    ASSERT_TRUE(setzen(*app, "language", "es"));
    EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"es\"\n}");
}

TEST_F(Einstellungen, ALinkAtTheFileIsReplacedNotWrittenThrough) {
    // The settings file goes through the durable writer, which follows no
    // link; its own tests cover links at every name it uses.
    const fs::path fremd = dir / "fremd";
    schreiben(fremd / "ziel", "keep me");
    fs::create_directories(fake.desktop.config_directory);
    fs::create_symlink(fremd / "ziel", datei());

    ASSERT_TRUE(setzen(*app, "language", "de"));
    EXPECT_FALSE(fs::is_symlink(datei()));
    EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"de\"\n}");
    EXPECT_EQ(lesen(fremd / "ziel"), "keep me");
}

// A folder at every temporary name the writer tries makes each attempt fail, which exhausts
// `durable_write_attempts`.
TEST_F(Einstellungen, AFailedWriteLeavesThePreviousFile) {
    ASSERT_TRUE(setzen(*app, "language", "de"));
    // Folders at every temporary name make the write fail.
    for (unsigned n = 0; n < mv::durable_write_attempts; ++n)
        fs::create_directories(mv::durable_temporary_path(datei(), n));
    auto r = setzen(*app, "language", "en");
    ASSERT_FALSE(r);
    // The error names the file it was writing.
    EXPECT_NE(r.error().find("einstellungen.json."), std::string::npos) << r.error();
    EXPECT_EQ(lesen(datei()), "{\n  \"language\": \"de\"\n}");

    // A folder that cannot be created is reported as well.
    fake.desktop.config_directory = dir / "file" / "config";
    // A plain file where a folder must go makes creating the configuration folder fail.
    schreiben(dir / "file", "x");
    EXPECT_FALSE(setzen(*app, "language", "en"));
}

// A folder on a memory file system where there is one: these tests write
// the file hundreds of times, and what they show (the lock, the rename) does
// not depend on the disk, while a disk's fsync would make them slow.
fs::path schneller_ordner(const fs::path& sonst) {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    if (!fs::is_directory(shm, ec) || ::access(shm.c_str(), W_OK) != 0) return sonst;
    return shm / sonst.filename();
}

// The memory folder lies outside the test's own folder, so it is cleared before the test, in case
// an earlier run left it behind, and removed after the test.
class EinstellungenViel : public Einstellungen {
protected:
    void SetUp() override {
        Einstellungen::SetUp();
        fake.desktop.config_directory = schneller_ordner(dir) / "config";
        fs::remove_all(fake.desktop.config_directory);
    }
    void TearDown() override {
        fs::remove_all(fake.desktop.config_directory);
        Einstellungen::TearDown();
    }
};

// 16 threads each write 25 keys, 400 in all. Every `setzen` rewrites the whole object, so a write
// that ran unserialized over another could drop that one's key. Each value is t*100+k, unique
// because k stays below 100; for example, thread 3, key 7 gives 307.
TEST_F(EinstellungenViel, ConcurrentWritersLoseNoKey) {
    constexpr int threads = 16, keys = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < keys; ++k)
                ASSERT_TRUE(setzen(*app, "k" + std::to_string(t) + "-" + std::to_string(k), t * 100 + k));
        });
    for (auto& t : pool) t.join();
    auto objekt = laden(*app);
    ASSERT_EQ(objekt.size(), static_cast<size_t>(threads * keys));
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < keys; ++k) EXPECT_EQ(objekt["k" + std::to_string(t) + "-" + std::to_string(k)], t * 100 + k);
}

}  // namespace
}  // namespace morvane::test
