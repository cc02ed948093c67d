// mv_bundle_gen: turns a web client's folder into the C++ source of its asset
// bundle. Run by the build (see EmbedWebClient.cmake), not by hand:
//
//   mv_bundle_gen --dir FOLDER --namespace NS --header INCLUDE
//                 --out-cpp FILE.cpp --out-hpp FILE.hpp
//
// Exits with status 0 after writing both files, 2 on wrong arguments and 1
// when the folder cannot be bundled; a one-line reason goes to standard error.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "web_bundle.hpp"

namespace {

namespace fs = std::filesystem;

bool write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int fail(const std::string& reason) {
    std::fprintf(stderr, "mv_bundle_gen: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string, std::less<>> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* name : {"--dir", "--namespace", "--header", "--out-cpp", "--out-hpp"}) {
        if (argc % 2 != 1 || !args.contains(name)) {
            std::fprintf(stderr,
                         "usage: mv_bundle_gen --dir FOLDER --namespace NS --header INCLUDE "
                         "--out-cpp FILE --out-hpp FILE\n");
            return 2;
        }
    }
    const std::string& ns = args["--namespace"];
    if (!mv::bundle::is_namespace_name(ns)) {
        std::fprintf(stderr, "mv_bundle_gen: not a namespace name: %s\n", ns.c_str());
        return 2;
    }

    auto files = mv::bundle::read_folder(args["--dir"]);
    if (!files) return fail(files.error());
    auto model = mv::bundle::build_bundle(*files);
    if (!model) return fail(model.error());

    if (!write_file(args["--out-hpp"], mv::bundle::render_header(ns)))
        return fail("cannot write " + args["--out-hpp"]);
    if (!write_file(args["--out-cpp"], mv::bundle::render_source(*model, ns, args["--header"])))
        return fail("cannot write " + args["--out-cpp"]);
    return 0;
}
