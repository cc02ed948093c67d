#pragma once

// Turns a web client's folder into the C++ source of its asset bundle: every
// file Brotli-compressed, the script hashes of the content-security policy,
// the per-page lists of inline-script hashes, and the perfect-hash index of
// both the files and the pages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mv/result.hpp"
#include "phf_generator.hpp"

namespace mv::bundle {

struct SourceFile {
    std::string key;    // "/app/main.js"
    std::string bytes;  // the file's content
};

// Every regular file below `folder` (symbolic links followed), keyed by its
// path inside the folder with a leading "/" and "/" as separator, sorted by
// key. Fails when the folder cannot be read.
[[nodiscard]] Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder);

// One Brotli stream of `bytes` at the highest quality.
[[nodiscard]] Result<std::string> brotli_compress(std::string_view bytes);

// "'sha256-" + the standard Base64 (with padding) of the SHA-256 of `bytes`
// + "'".
[[nodiscard]] std::string sha256_source(std::string_view bytes);

struct BundledFile {
    std::string key;
    std::string compressed;
    std::size_t size = 0;
};

struct BundledPage {
    std::string key;
    std::vector<std::string> hashes;  // of the page's own inline scripts
};

// The bundle as the generated code lays it out: files and pages in the order
// of their perfect hash.
struct BundleModel {
    std::uint64_t key = 0;
    std::vector<assets::Displacement> file_displacements;
    std::vector<BundledFile> files;
    std::vector<std::string> script_hashes;  // sorted, no duplicates
    std::vector<assets::Displacement> page_displacements;
    std::vector<BundledPage> pages;
};

// Compresses and hashes `files` (whose keys are distinct) and builds both
// maps. Every ".js" file gets a script hash; every ".html" file is a page.
[[nodiscard]] Result<BundleModel> build_bundle(const std::vector<SourceFile>& files);

// The generated source: the static tables and `<cpp_namespace>::embedded_store()`.
// `header` is how the source includes its generated header.
[[nodiscard]] std::string render_source(const BundleModel& model, std::string_view cpp_namespace,
                                        std::string_view header);

// The generated header declaring `<cpp_namespace>::embedded_store()`.
[[nodiscard]] std::string render_header(std::string_view cpp_namespace);

// Whether `text` is a C++ namespace name such as "mv::assets".
[[nodiscard]] bool is_namespace_name(std::string_view text);

}  // namespace mv::bundle
