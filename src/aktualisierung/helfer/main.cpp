// The swap helper: replaces the installed application folder when that needs
// administrator rights. It lies in the application folder and is started by
// the desktop's elevation program with three paths, each its own argument,
// so that no path is ever read by a shell. It prints "swapped" or "failed"
// for the step that worked and ends with status 0 once the new version is
// in place, 1 otherwise.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "aktualisierung/tausch.hpp"

namespace {

// Only absolute paths without "." or ".." components: the helper runs as
// root and must act on exactly the folders the updater named.
bool plain_absolute(std::string_view text) {
    std::filesystem::path p(text);
    if (!p.is_absolute() || text.empty()) return false;
    for (const auto& part : p)
        if (part == "." || part == "..") return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: morvane-swap-helper EXTRACTION INSTALLED BACKUP\n", stderr);
        return 1;
    }
    for (int i = 1; i < 4; ++i)
        if (!plain_absolute(argv[i])) {
            std::fputs("morvane-swap-helper: paths must be absolute\n", stderr);
            return 1;
        }
    return morvane::tausch_helfer(argv[1], argv[2], argv[3]);
}
