// The swap helper: replaces the installed application folder when that needs
// administrator rights. It lies in the application folder and is started by
// the desktop's elevation program with four arguments, each its own, so
// that none is ever read by a shell: the signed archive as the user
// downloaded it, its signature text, the installed folder, and the program
// the new version must hold. It installs only what it verified itself
// against the key compiled into it. It prints "swapped" or "failed" for the
// step that worked and ends with status 0 once the new version is in
// place, 1 otherwise.

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "aktualisierung/tausch.hpp"

#ifdef MV_TEST_UPDATE_KEY_HEADER
#include MV_TEST_UPDATE_KEY_HEADER
#else
#include "mv/build_settings.hpp"
#endif

namespace {

#ifdef MV_TEST_UPDATE_KEY_HEADER
// Test builds only: a key pair made for that build. The product is never
// built with this definition.
constexpr std::string_view vertrauter_schluessel = MV_TEST_UPDATER_PUBKEY;
#else
constexpr std::string_view vertrauter_schluessel = mv::build_settings::updater_pubkey;
#endif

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
    if (argc != 5) {
        std::fputs("usage: morvane-swap-helper ARCHIVE SIGNATURE INSTALLED PROGRAM\n", stderr);
        return 1;
    }
    // What root lays out must not depend on the asking user's umask, which
    // the elevation program passes on.
    ::umask(022);
    std::error_code ec;
    auto selbst = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fputs("morvane-swap-helper: cannot find its own folder\n", stderr);
        return 1;
    }
    return morvane::tausch_helfer(
        {argv[1], argv[2], argv[3], argv[4], selbst.parent_path(), aufrufer(), vertrauter_schluessel});
}
