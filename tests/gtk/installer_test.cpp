// The installer backend with a stand-in for the elevation program: the swap
// helper gets every path as an argument of its own, and a dismissed prompt
// or a failing helper is an error.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "installer.hpp"

namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() {
        path = fs::temp_directory_path() / ("mv-installer-test-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

fs::path script(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms(0755));
    return file;
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstallerBackend, RunsTheHelperWithEachPathAsOneArgument) {
    Folder dir;
    // Paths a shell would misread: quotes, blanks, a semicolon and a
    // command substitution.
    fs::path installed = dir.path / "apps" / "Mor'vane; touch pwned $(id)";
    fs::path extraction = dir.path / "new \"x\"";
    fs::path backup = dir.path / "backup" / "old";
    write(installed / "version", "old");
    write(extraction / "version", "new");
    fs::create_directories(backup.parent_path());

    mv::gtk::InstallerBackend backend(script(dir.path / "elevate", "exec \"$@\"").string());
    auto done = backend.swap_as_administrator(MV_SWAP_HELPER, extraction, installed, backup);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(installed / "version"), "new");
    EXPECT_FALSE(fs::exists(extraction)) << "the old version is removed";
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir.path / "apps" / "pwned"));
}

TEST(InstallerBackend, RefusalsAreErrors) {
    Folder dir;
    fs::path installed = dir.path / "installed", extraction = dir.path / "new", backup = dir.path / "b" / "old";
    write(installed / "version", "old");
    write(extraction / "version", "new");

    // The prompt dismissed: the elevation program ends with 126.
    mv::gtk::InstallerBackend dismissed(script(dir.path / "dismiss", "exit 126").string());
    EXPECT_FALSE(dismissed.swap_as_administrator(MV_SWAP_HELPER, extraction, installed, backup));
    // The helper's own failure: the backup folder is missing, so neither
    // the swap (the extraction folder is gone) nor the moves work.
    mv::gtk::InstallerBackend elevate(script(dir.path / "elevate", "exec \"$@\"").string());
    EXPECT_FALSE(elevate.swap_as_administrator(MV_SWAP_HELPER, dir.path / "missing", installed, backup));
    EXPECT_EQ(read(installed / "version"), "old");
    // Relative paths are refused by the helper before it acts.
    EXPECT_FALSE(elevate.swap_as_administrator(MV_SWAP_HELPER, "new", installed, backup));
    EXPECT_EQ(read(installed / "version"), "old");
    // No elevation program at all.
    mv::gtk::InstallerBackend missing((dir.path / "no-such-program").string());
    EXPECT_FALSE(missing.swap_as_administrator(MV_SWAP_HELPER, extraction, installed, backup));
    EXPECT_EQ(read(installed / "version"), "old");
}

}  // namespace
