// The swap helper: replaces the installed application folder when that needs
// administrator rights. It lies in the application folder and is started by
// the desktop's elevation program with two paths, each its own argument,
// so that no path is ever read by a shell: the new version as the user
// extracted it, and the installed folder. It prints "swapped" or "failed"
// for the step that worked and ends with status 0 once the new version is
// in place, 1 otherwise.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "aktualisierung/tausch.hpp"

namespace {

// The user the elevation program acted for. Only root can trust what the
// elevation program put into the environment; anyone else runs the helper
// with their own rights, so their own id is the answer.
uid_t aufrufer() {
    if (::getuid() == 0)
        if (const char* text = std::getenv("PKEXEC_UID"); text && *text) {
            unsigned long wert = 0;
            auto [ende, fehler] = std::from_chars(text, text + std::strlen(text), wert);
            if (fehler == std::errc() && *ende == '\0') return static_cast<uid_t>(wert);
        }
    return ::getuid();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: morvane-swap-helper NEW-VERSION INSTALLED\n", stderr);
        return 1;
    }
    std::error_code ec;
    auto selbst = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fputs("morvane-swap-helper: cannot find its own folder\n", stderr);
        return 1;
    }
    return morvane::tausch_helfer({argv[1], argv[2], selbst.parent_path(), aufrufer()});
}
