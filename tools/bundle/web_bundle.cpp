#include "web_bundle.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "inline_scripts.hpp"

namespace mv::bundle {
namespace {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error("cannot open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return error("cannot read " + path.string());
    return bytes;
}

// A C++ string literal holding exactly `bytes`. Octal escapes always take
// three digits, so a digit that follows one never joins it.
void append_literal(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "01234567";
    out += '"';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += '\\';
            out += digits[(b >> 6) & 7];
            out += digits[(b >> 3) & 7];
            out += digits[b & 7];
        }
    }
    out += '"';
}

std::string literal(std::string_view bytes) {
    std::string out;
    append_literal(out, bytes);
    return out;
}

void append_displacements(std::ostringstream& out, std::string_view name,
                          const std::vector<assets::Displacement>& displacements) {
    if (displacements.empty()) return;
    out << "constexpr Displacement " << name << "[] = {\n";
    for (const auto& d : displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    out << "};\n\n";
}

}  // namespace

Result<std::vector<SourceFile>> read_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return error("not a folder: " + folder.string());
    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
    if (ec) return error("cannot read " + folder.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return error("cannot read " + folder.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        auto bytes = read_file(it->path());
        if (!bytes) return unexpected(bytes.error());
        const fs::path relative = it->path().lexically_relative(folder);
        files.push_back(SourceFile{"/" + relative.generic_string(), std::move(*bytes)});
    }
    if (ec) return error("cannot read " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    return files;
}

Result<std::string> brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only when it overflows
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) return error("Brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

Result<BundleModel> build_bundle(const std::vector<SourceFile>& files) {
    if (sodium_init() < 0) return error("libsodium could not start");
    BundleModel model;

    std::vector<std::string> file_keys;
    std::vector<std::string> page_keys;
    std::vector<std::vector<std::string>> page_lists;
    for (const SourceFile& file : files) {
        file_keys.push_back(file.key);
        if (file.key.ends_with(".js")) model.script_hashes.push_back(sha256_source(file.bytes));
        if (file.key.ends_with(".html")) {
            page_keys.push_back(file.key);
            std::vector<std::string> hashes;
            for (const std::string& script : inline_scripts(file.bytes)) hashes.push_back(sha256_source(script));
            page_lists.push_back(std::move(hashes));
        }
    }
    std::sort(model.script_hashes.begin(), model.script_hashes.end());
    model.script_hashes.erase(std::unique(model.script_hashes.begin(), model.script_hashes.end()),
                              model.script_hashes.end());

    const std::vector<std::vector<std::string>> key_sets = {file_keys, page_keys};
    auto maps = build_phf_maps(key_sets);
    if (!maps) return unexpected(maps.error());
    model.key = maps->key;
    model.file_displacements = maps->layouts[0].displacements;
    model.page_displacements = maps->layouts[1].displacements;

    for (const std::size_t i : maps->layouts[0].order) {
        auto compressed = brotli_compress(files[i].bytes);
        if (!compressed) return unexpected(compressed.error());
        model.files.push_back(BundledFile{files[i].key, std::move(*compressed), files[i].bytes.size()});
    }
    for (const std::size_t i : maps->layouts[1].order) model.pages.push_back(BundledPage{page_keys[i], page_lists[i]});
    return model;
}

std::string render_source(const BundleModel& model, std::string_view cpp_namespace, std::string_view header) {
    std::ostringstream out;
    out << "// Generated by mv_bundle_gen from a web client folder. Do not edit.\n\n"
        << "#include \"" << header << "\"\n\n"
        << "#include <string_view>\n\n"
        << "namespace {\n\n"
        << "using namespace std::string_view_literals;\n"
        << "using mv::assets::AssetEntry;\n"
        << "using mv::assets::CspHash;\n"
        << "using mv::assets::CspHashKind;\n"
        << "using mv::assets::Displacement;\n"
        << "using mv::assets::PageHashes;\n\n";

    // The compressed streams, one array each. A string literal keeps the
    // compiler fast on large files; the array is one byte longer than the
    // stream for the literal's closing zero.
    for (std::size_t i = 0; i < model.files.size(); ++i) {
        const BundledFile& f = model.files[i];
        out << "// " << literal(f.key) << ": " << f.size << " bytes, " << f.compressed.size() << " compressed\n"
            << "constexpr unsigned char file_" << i << "[" << f.compressed.size() + 1 << "] =\n";
        constexpr std::size_t per_line = 32;
        for (std::size_t at = 0; at < f.compressed.size(); at += per_line) {
            std::string line = "    ";
            append_literal(line, std::string_view(f.compressed).substr(at, per_line));
            out << line << '\n';
        }
        out << "    ;\n\n";
    }
    if (!model.files.empty()) {
        out << "constexpr AssetEntry files[] = {\n";
        for (std::size_t i = 0; i < model.files.size(); ++i) {
            const BundledFile& f = model.files[i];
            out << "    {" << literal(f.key) << "sv, {file_" << i << ", " << f.compressed.size() << "u}, " << f.size
                << "u},\n";
        }
        out << "};\n\n";
    }
    append_displacements(out, "file_displacements", model.file_displacements);

    if (!model.script_hashes.empty()) {
        out << "constexpr CspHash script_hashes[] = {\n";
        for (const auto& h : model.script_hashes) out << "    {CspHashKind::Script, " << literal(h) << "sv},\n";
        out << "};\n\n";
    }
    for (std::size_t i = 0; i < model.pages.size(); ++i) {
        if (model.pages[i].hashes.empty()) continue;
        out << "constexpr CspHash page_" << i << "_hashes[] = {\n";
        for (const auto& h : model.pages[i].hashes) out << "    {CspHashKind::Script, " << literal(h) << "sv},\n";
        out << "};\n\n";
    }
    if (!model.pages.empty()) {
        out << "constexpr PageHashes pages[] = {\n";
        for (std::size_t i = 0; i < model.pages.size(); ++i) {
            out << "    {" << literal(model.pages[i].key) << "sv, ";
            if (model.pages[i].hashes.empty()) {
                out << "{}";
            } else {
                out << "page_" << i << "_hashes";
            }
            out << "},\n";
        }
        out << "};\n\n";
    }
    append_displacements(out, "page_displacements", model.page_displacements);

    auto span_or_empty = [](bool present, std::string_view name) {
        return present ? std::string(name) : std::string("{}");
    };
    out << "constexpr mv::assets::AssetStore store{mv::assets::AssetTables{\n"
        << "    0x" << std::hex << model.key << std::dec << "ULL,\n"
        << "    " << span_or_empty(!model.file_displacements.empty(), "file_displacements") << ",\n"
        << "    " << span_or_empty(!model.files.empty(), "files") << ",\n"
        << "    " << span_or_empty(!model.script_hashes.empty(), "script_hashes") << ",\n"
        << "    " << span_or_empty(!model.page_displacements.empty(), "page_displacements") << ",\n"
        << "    " << span_or_empty(!model.pages.empty(), "pages") << ",\n"
        << "}};\n\n"
        << "}  // namespace\n\n"
        << "namespace " << cpp_namespace << " {\n\n"
        << "const mv::assets::AssetStore& embedded_store() { return store; }\n\n"
        << "}  // namespace " << cpp_namespace << "\n";
    return out.str();
}

std::string render_header(std::string_view cpp_namespace) {
    std::ostringstream out;
    out << "// Generated by mv_bundle_gen. Do not edit.\n"
        << "#pragma once\n\n"
        << "#include \"mv/assets/asset_store.hpp\"\n\n"
        << "namespace " << cpp_namespace << " {\n\n"
        << "// The web client's files as this build compiled them in; static, read-only,\n"
        << "// safe to read from any thread.\n"
        << "const mv::assets::AssetStore& embedded_store();\n\n"
        << "}  // namespace " << cpp_namespace << "\n";
    return out.str();
}

bool is_namespace_name(std::string_view text) {
    auto identifier = [](std::string_view part) {
        if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
        return std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    };
    std::size_t at = 0;
    while (true) {
        const std::size_t sep = text.find("::", at);
        if (!identifier(text.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at)))
            return false;
        if (sep == std::string_view::npos) return true;
        at = sep + 2;
    }
}

}  // namespace mv::bundle
