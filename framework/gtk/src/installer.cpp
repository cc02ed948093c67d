#include "installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <string_view>
#include <vector>

namespace mv::gtk {

namespace {

std::string first_line(const gchar* text) {
    std::string_view all = text ? text : "";
    return std::string(all.substr(0, all.find('\n')));
}

enum class Kind { Folder, Program };

bool roots_alone(int fd, Kind kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    switch (kind) {
    case Kind::Folder: return S_ISDIR(st.st_mode);
    case Kind::Program: return S_ISREG(st.st_mode);
    }
    return false;
}

// Whether only root could have put the helper where it is: the helper a
// regular file, it and every folder from "/" down to it owned by root and
// writable by nobody else. The elevation program runs whatever file the
// path names with the administrator's authority, so a helper any other
// user could replace, or a folder on its way they could rename, would let
// them run their own code as root. The path is walked one name at a time
// from "/", each opened without following a link and checked on what was
// opened, so a link anywhere on the way is refused, never resolved.
Result<void> only_root_could_place(const std::filesystem::path& helper) {
    const std::string refused = "the swap helper may be changed by others than root: " + helper.string();
    if (!helper.is_absolute() || !helper.has_filename()) return error(refused);
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || !roots_alone(dir, Kind::Folder)) {
        if (dir >= 0) ::close(dir);
        return error(refused);
    }
    // The folders first, then the helper itself.
    std::vector<std::string> names;
    for (const auto& part : helper.relative_path()) names.push_back(part.string());
    bool ok = true;
    for (size_t i = 0; ok && i < names.size(); ++i) {
        const Kind kind = i + 1 < names.size() ? Kind::Folder : Kind::Program;
        if (names[i].empty() || names[i] == "." || names[i] == "..") {
            ok = false;
            break;
        }
        // Opened as a place only: nothing of it is read, and a FIFO or
        // device in the way cannot block.
        const int next =
            ::openat(dir, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (kind == Kind::Folder ? O_DIRECTORY : 0));
        ::close(dir);
        dir = next;
        ok = dir >= 0 && roots_alone(dir, kind);
    }
    if (dir >= 0) ::close(dir);
    return ok ? Result<void>{} : error(refused);
}

}  // namespace

Result<void> InstallerBackend::swap_as_administrator(const std::filesystem::path& helper,
                                                     const std::vector<std::string>& arguments) {
    // Checked before anything is run: no administrator is asked to run a
    // program that root does not alone control.
    if (auto ok = only_root_could_place(helper); !ok) return ok;
    // Every argument is one of its own: no shell reads them, so no quote,
    // space or semicolon in a path can change what runs.
    std::vector<std::string> args = {elevation_program_, helper.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err_out = nullptr;
    gint status = 0;
    GError* err = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err_out, &status,
                      &err)) {
        std::string text = err ? err->message : "cannot start the elevation program";
        g_clear_error(&err);
        return error(text);
    }
    const std::string answer = first_line(out);
    const std::string reason = first_line(err_out);
    g_free(out);
    g_free(err_out);
    const bool exited = g_spawn_check_wait_status(status, &err);
    g_clear_error(&err);
    if (!exited) {
        // The elevation program answers 126 when the prompt was dismissed
        // and 127 when the user may not act as administrator; the helper's
        // own refusal comes with its reason.
        return error("the replacement as administrator did not happen" + (reason.empty() ? "" : ": " + reason));
    }
    if (answer != "swapped" && answer != "failed") return error("the swap helper gave no answer");
    return {};
}

}  // namespace mv::gtk
