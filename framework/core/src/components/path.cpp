// The "path" component: text operations on POSIX paths, and the folders the
// application keeps its files in. Nothing here touches the file system.

#include <unistd.h>

#include <cstdlib>

#include "components/arguments.hpp"
#include "components/core_components.hpp"
#include "mv/app.hpp"

namespace mv::core {

namespace {

namespace args = component_args;

// A page's path is text it sends; these bound what one call makes us hold.
constexpr size_t max_path_bytes = 4096;
// Bounds the list given to join and resolve: 64 paths of at most 4096 bytes each, so at most
// 262144 bytes of path text per call.
constexpr size_t max_path_parts = 64;

void answer(ComponentCall& call, Json value) { std::move(call.responder).resolve(std::move(value)); }
void fail(ComponentCall& call, std::string text) { std::move(call.responder).reject(std::move(text)); }

// A required string of at most max_path_bytes bytes with no NUL byte. Any other string is refused
// rather than shortened.
Result<std::string> path_arg(const ComponentCall& call, const std::string& key) {
    auto text = args::text(call, key);
    if (!text) return text;
    if (text->size() > max_path_bytes)
        return error(args::invalid(call, key, "a path has at most " + std::to_string(max_path_bytes) + " bytes"));
    if (text->find('\0') != std::string::npos) return error(args::invalid(call, key, "a path holds no NUL character"));
    return text;
}

Result<std::vector<std::string>> paths_arg(const ComponentCall& call) {
    auto it = call.args.find("paths");
    if (it == call.args.end()) return error(args::missing(call, "paths"));
    if (!it->is_array()) return error(args::wrong_type(call, "paths", *it, "a list of strings"));
    if (it->size() > max_path_parts)
        return error(args::invalid(call, "paths", "at most " + std::to_string(max_path_parts) + " paths"));
    std::vector<std::string> out;
    // One bad element fails the whole call, and all three faults give the same text.
    for (const auto& item : *it) {
        if (!item.is_string() || item.get_ref<const std::string&>().size() > max_path_bytes ||
            item.get_ref<const std::string&>().find('\0') != std::string::npos)
            return error(args::invalid(call, "paths", "each path is a string of at most " +
                                                          std::to_string(max_path_bytes) + " bytes without NUL"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// The operations follow the usual POSIX path rules of script runtimes, so a
// page gets the answers it would expect from them.
namespace path_text {

// Splits at '/', drops empty and "." parts, and lets ".." remove the part before it. A ".." at the
// root of an absolute path is dropped; on a relative path it is kept. Leading and trailing slashes
// are kept. Examples: "/a/../../b/" gives "/b/", and "a/../../b" gives "../b".
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    size_t from = 0;
    // The bound includes the end, so the part after the last slash is visited. When the path ends
    // in '/', that part is empty and is skipped; from then passes the end and the loop stops.
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // Everything cancelled out: "a/../" gives "./", "a/.." gives ".", and "/.." gives "/".
    if (out.empty()) {
        if (absolute) return "/";
        return trailing ? "./" : ".";
    }
    if (trailing) out += '/';
    return absolute ? "/" + out : out;
}

// Empty entries are skipped before joining, so no doubled slash comes from them. If every entry is
// empty, normalize("") gives ".". Example: {"a", "", "../b"} gives "a/../b", which becomes "b".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize(joined);
}

// Walks from right to left, putting each part in front, and stops at the first absolute part; the
// working directory goes in front only if no part is absolute. Example: {"/x", "y", "/z", "w"}
// gives "/z/w".
std::string resolve(const std::vector<std::string>& paths, const std::string& cwd) {
    std::string resolved;
    bool absolute = false;
    for (size_t i = paths.size(); i-- > 0 && !absolute;) {
        if (paths[i].empty()) continue;
        resolved = resolved.empty() ? paths[i] : paths[i] + "/" + resolved;
        absolute = paths[i].front() == '/';
    }
    if (!absolute) resolved = resolved.empty() ? cwd : cwd + "/" + resolved;
    std::string out = normalize(resolved);
    // Drops a trailing slash but keeps the root "/" itself.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Keeps one slash, so "///" becomes "/".
std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the base. The
// extension is removed only when the base is longer than it: basename("a/.txt", ".txt") stays
// ".txt".
std::string basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    std::string_view base = path.substr(path.rfind('/') + 1);
    if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
        base.remove_suffix(ext.size());
    return std::string(base);
}

// Example: "a/b//c" cuts at the last slash, leaving "a/b/", which is trimmed to "a/b". "/a" leaves
// an empty prefix, which gives "/", and "a" gives ".".
std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
    return dir.empty() ? "/" : std::string(dir);
}

// Takes the last dot of the base name. A base that starts with its only dot (".bashrc") has no
// extension. ".." is excluded because its last dot is not at 0. "a.b.c" gives ".c", and "a." gives
// ".".
std::string extname(std::string_view path) {
    const std::string base = basename(path, "");
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

}  // namespace path_text

namespace {

// getcwd fails when the directory needs more than 4096 bytes or cannot be read, and "/" stands in
// for it then. The resize trims the buffer to the NUL-terminated length.
std::string current_directory() {
    std::string buffer(4096, '\0');
    if (!::getcwd(buffer.data(), buffer.size())) return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// An unset, empty or relative value counts as unset.
std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// The folder of a name the page knows, or an error naming what is missing.
Result<std::string> base_directory(App& app, const std::string& name) {
    // The names are matched exactly, case included. appCache falls back from XDG_CACHE_HOME to
    // HOME/.cache, both with the application's identifier appended. temp falls back to /tmp.
    if (name == "appConfig") return app.config_dir().string();
    if (name == "appData") return app.data_dir().string();
    if (name == "appCache") {
        if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache + "/" + app.config().identifier;
        if (auto home = absolute_env("HOME")) return *home + "/.cache/" + app.config().identifier;
        return error("the cache folder is unknown: neither XDG_CACHE_HOME nor HOME names one");
    }
    if (name == "home") {
        if (auto home = absolute_env("HOME")) return *home;
        return error("the home folder is unknown: HOME names none");
    }
    if (name == "temp") return absolute_env("TMPDIR").value_or("/tmp");
    return error("unknown folder " + name + ": expected appConfig, appData, appCache, home or temp");
}

}  // namespace

Component path_component() {
    Component c{"path", {}};
    c.commands["normalize"] = [](App&, ComponentCall& call) {
        auto path = path_arg(call, "path");
        if (!path) return fail(call, path.error());
        answer(call, path_text::normalize(*path));
    };
    c.commands["join"] = [](App&, ComponentCall& call) {
        auto paths = paths_arg(call);
        if (!paths) return fail(call, paths.error());
        answer(call, path_text::join(*paths));
    };
    c.commands["resolve"] = [](App&, ComponentCall& call) {
        auto paths = paths_arg(call);
        if (!paths) return fail(call, paths.error());
        // The working directory is read again on every call, so resolve follows any change to it.
        answer(call, path_text::resolve(*paths, current_directory()));
    };
    c.commands["basename"] = [](App&, ComponentCall& call) {
        auto path = path_arg(call, "path");
        if (!path) return fail(call, path.error());
        auto ext = args::optional_text(call, "ext");
        if (!ext) return fail(call, ext.error());
        answer(call, path_text::basename(*path, ext->value_or("")));
    };
    c.commands["dirname"] = [](App&, ComponentCall& call) {
        auto path = path_arg(call, "path");
        if (!path) return fail(call, path.error());
        answer(call, path_text::dirname(*path));
    };
    c.commands["extname"] = [](App&, ComponentCall& call) {
        auto path = path_arg(call, "path");
        if (!path) return fail(call, path.error());
        answer(call, path_text::extname(*path));
    };
    c.commands["is_absolute"] = [](App&, ComponentCall& call) {
        auto path = path_arg(call, "path");
        if (!path) return fail(call, path.error());
        // Only a leading '/' makes a path absolute; an empty path is not.
        answer(call, !path->empty() && path->front() == '/');
    };
    c.commands["resolve_directory"] = [](App& app, ComponentCall& call) {
        // The folder name is not bounded here: base_directory accepts only its five names and
        // refuses everything else.
        auto directory = args::text(call, "directory");
        if (!directory) return fail(call, directory.error());
        auto below = args::optional_text(call, "path");
        if (!below) return fail(call, below.error());
        // The optional path gets the same bounds as path_arg, checked by hand because path_arg
        // requires the key.
        if (*below && ((*below)->size() > max_path_bytes || (*below)->find('\0') != std::string::npos))
            return fail(call, args::invalid(call, "path", "a path has at most " + std::to_string(max_path_bytes) +
                                                              " bytes and no NUL character"));
        auto base = base_directory(app, *directory);
        if (!base) return fail(call, base.error());
        // Without a path, the folder is normalized on its own. With one, join normalizes the whole
        // result, so ".." parts in the path apply against the folder: "logs/../a" ends as the
        // folder followed by "/a".
        if (!*below) return answer(call, path_text::normalize(*base));
        answer(call, path_text::join({*base, **below}));
    };
    return c;
}

}  // namespace mv::core
