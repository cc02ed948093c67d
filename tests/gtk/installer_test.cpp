// The installer backend with stand-ins for the elevation program and the
// swap helper: the helper gets every argument as one of its own, a
// dismissed prompt or a failing helper is an error, and a helper that
// anyone but root could change is never run at all.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "installer.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path script(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms(0755));
    return file;
}

// A fresh folder, removed at the end.
struct Folder {
    explicit Folder(const fs::path& under) {
        std::string pattern = (under / "mv-installer-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

// Root's own folders, which every folder above belongs to root and nobody
// else may write: /run on any Linux system.
class RootsFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "only root can lay out folders that root alone controls";
        root = std::make_unique<Folder>("/run");
        if (root->path.empty()) GTEST_SKIP() << "no folder can be made in /run";
        ::umask(022);
        elevate = script(stand_ins.path / "elevate", "exec \"$@\"").string();
    }

    Folder stand_ins{fs::temp_directory_path()};
    std::unique_ptr<Folder> root;
    std::string elevate;
};

TEST_F(RootsFolders, RunsTheHelperWithEachArgumentAsItsOwn) {
    // Arguments a shell would misread: quotes, blanks, a semicolon and a
    // command substitution, in the helper's path too.
    const fs::path installed = root->path / "apps" / "Mor'vane; touch pwned $(id)";
    const fs::path seen = stand_ins.path / "arguments";
    const fs::path helper =
        script(installed / "morvane-swap-helper", "printf '%s\\n' \"$@\" > '" + seen.string() + "'; echo swapped");
    const std::vector<std::string> arguments = {"/tmp/new \"x\".tar.gz", "sig; rm -rf /", installed.string(), "$(id)"};

    mv::gtk::InstallerBackend backend(elevate);
    auto done = backend.swap_as_administrator(helper, arguments);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(seen), "/tmp/new \"x\".tar.gz\nsig; rm -rf /\n" + installed.string() + "\n$(id)\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(root->path / "apps" / "pwned"));
}

TEST_F(RootsFolders, RefusalsAreErrors) {
    const fs::path folder = root->path / "installed";
    auto run = [&](const std::string& elevation, const std::string& helper_body) {
        const fs::path helper = script(folder / "morvane-swap-helper", helper_body);
        return mv::gtk::InstallerBackend(elevation).swap_as_administrator(helper, {"a", "b", "c", "d"});
    };
    // The prompt dismissed: the elevation program ends with 126.
    EXPECT_FALSE(run(script(stand_ins.path / "dismiss", "exit 126").string(), "echo swapped"));
    // The helper's own refusal comes with its reason.
    auto refused = run(elevate, "echo 'morvane-swap-helper: signature: wrong key' >&2; exit 1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signature: wrong key"), std::string::npos) << refused.error();
    // A helper that says neither word has not swapped anything.
    EXPECT_FALSE(run(elevate, "echo done"));
    // No elevation program at all.
    EXPECT_FALSE(run((stand_ins.path / "no-such-program").string(), "echo swapped"));
}

TEST(InstallerBackend, AHelperOthersCouldChangeIsNeverRun) {
    Folder stand_ins{fs::temp_directory_path()};
    const fs::path ran = stand_ins.path / "ran";
    const std::string elevate = script(stand_ins.path / "elevate", "touch '" + ran.string() + "'; exec \"$@\"");
    struct Case {
        const char* name;
        // Lays out a helper below the folder and answers the path to run.
        std::function<fs::path(const fs::path&)> lay_out;
    };
    auto helper_in = [](const fs::path& folder) { return script(folder / "morvane-swap-helper", "echo swapped"); };
    std::vector<Case> cases = {
        // The user's own install, even in folders made read-only.
        {"a helper in the user's folder",
         [&](const fs::path& base) {
             const fs::path helper = helper_in(base / "own/lib/morvane");
             fs::permissions(base / "own/lib/morvane", fs::perms(0555));
             fs::permissions(base / "own/lib", fs::perms(0555));
             return helper;
         }},
        {"a relative path",
         [&](const fs::path& base) { return fs::relative(helper_in(base / "rel"), fs::current_path()); }},
    };
    std::unique_ptr<Folder> root;
    if (::getuid() == 0) {
        root = std::make_unique<Folder>("/run");
        ASSERT_FALSE(root->path.empty());
        auto with = [](const fs::path& p, unsigned mode, uid_t owner) {
            EXPECT_EQ(::lchown(p.c_str(), owner, owner), 0);
            if (mode) fs::permissions(p, fs::perms(mode));
        };
        const fs::path r = root->path;
        cases.push_back({"a folder of another user on the way", [=](const fs::path&) {
                             auto h = helper_in(r / "a/lib/morvane");
                             with(r / "a/lib", 0, 65534);
                             return h;
                         }});
        cases.push_back({"a folder the group may write", [=](const fs::path&) {
                             auto h = helper_in(r / "b/lib/morvane");
                             with(r / "b/lib/morvane", 0775, 0);
                             return h;
                         }});
        cases.push_back({"a helper others may write", [=](const fs::path&) {
                             auto h = helper_in(r / "c/lib/morvane");
                             with(h, 0757, 0);
                             return h;
                         }});
        cases.push_back({"a helper of another user", [=](const fs::path&) {
                             auto h = helper_in(r / "d/lib/morvane");
                             with(h, 0, 65534);
                             return h;
                         }});
        cases.push_back({"a helper that is a link to root's", [=](const fs::path&) {
                             auto h = helper_in(r / "e/lib/morvane");
                             fs::create_symlink(h, r / "e/lib/morvane/link");
                             return r / "e/lib/morvane/link";
                         }});
        cases.push_back({"a link among the folders", [=](const fs::path&) {
                             helper_in(r / "f/lib/morvane");
                             fs::create_directory_symlink(r / "f/lib", r / "f/link");
                             return r / "f/link/morvane/morvane-swap-helper";
                         }});
    }
    for (const auto& c : cases) {
        const fs::path helper = c.lay_out(stand_ins.path);
        auto done = mv::gtk::InstallerBackend(elevate).swap_as_administrator(helper, {"a", "b", "c", "d"});
        EXPECT_FALSE(done) << c.name;
        EXPECT_FALSE(fs::exists(ran)) << c.name << ": the elevation program ran";
        fs::remove(ran);
    }
    // Folders made read-only are given back, so they can be removed.
    fs::permissions(stand_ins.path / "own/lib", fs::perms(0755));
    fs::permissions(stand_ins.path / "own/lib/morvane", fs::perms(0755));
    // Root's own layout, for contrast, is run.
    if (root) {
        const fs::path helper = helper_in(root->path / "g/lib/morvane");
        EXPECT_TRUE(mv::gtk::InstallerBackend(elevate).swap_as_administrator(helper, {"a", "b", "c", "d"}));
        EXPECT_TRUE(fs::exists(ran));
    }
}

}  // namespace
