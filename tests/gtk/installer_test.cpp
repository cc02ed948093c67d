// The installer backend with a stand-in for the elevation program: the swap
// helper, lying in the installed folder as it does after an install, gets
// every path as an argument of its own, and a dismissed prompt or a failing
// helper is an error that leaves the installed folder as it was.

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

// An installed folder with its own copy of the helper, as an install lays
// it out; answers the helper's path.
fs::path install(const fs::path& installed) {
    write(installed / "version", "old");
    fs::copy_file(MV_SWAP_HELPER, installed / "morvane-swap-helper");
    return installed / "morvane-swap-helper";
}

TEST(InstallerBackend, RunsTheHelperWithEachPathAsOneArgument) {
    Folder dir;
    // Paths a shell would misread: quotes, blanks, a semicolon and a
    // command substitution.
    fs::path installed = dir.path / "apps" / "Mor'vane; touch pwned $(id)";
    fs::path extraction = dir.path / "new \"x\"";
    const fs::path helper = install(installed);
    write(extraction / "version", "new");

    mv::gtk::InstallerBackend backend(script(dir.path / "elevate", "exec \"$@\"").string());
    auto done = backend.swap_as_administrator(helper, extraction, installed);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(installed / "version"), "new");
    EXPECT_FALSE(fs::exists(installed / "morvane-swap-helper")) << "the previous version is gone";
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir.path / "apps" / "pwned"));
}

TEST(InstallerBackend, RefusalsAreErrors) {
    Folder dir;
    fs::path installed = dir.path / "installed", extraction = dir.path / "new";
    const fs::path helper = install(installed);
    write(extraction / "version", "new");

    // The prompt dismissed: the elevation program ends with 126.
    mv::gtk::InstallerBackend dismissed(script(dir.path / "dismiss", "exit 126").string());
    EXPECT_FALSE(dismissed.swap_as_administrator(helper, extraction, installed));
    // The helper's own refusals, with their reason: a missing new version,
    // a relative path, and a target that is not the folder holding it.
    mv::gtk::InstallerBackend elevate(script(dir.path / "elevate", "exec \"$@\"").string());
    auto missing_source = elevate.swap_as_administrator(helper, dir.path / "missing", installed);
    ASSERT_FALSE(missing_source);
    EXPECT_NE(missing_source.error().find("not a folder of the asking user"), std::string::npos)
        << missing_source.error();
    EXPECT_FALSE(elevate.swap_as_administrator(helper, "new", installed));
    fs::create_directories(dir.path / "elsewhere");
    EXPECT_FALSE(elevate.swap_as_administrator(helper, extraction, dir.path / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere" / "version"));
    EXPECT_EQ(read(installed / "version"), "old");
    // No elevation program at all.
    mv::gtk::InstallerBackend missing((dir.path / "no-such-program").string());
    EXPECT_FALSE(missing.swap_as_administrator(helper, extraction, installed));
    EXPECT_EQ(read(installed / "version"), "old");
}

}  // namespace
