#pragma once

// The web client's files as the build compiled them into the executable:
// each file Brotli-compressed, found through a perfect hash, together with the
// script hashes of the content-security policy and the hash lists of the
// pages' own inline scripts. All of it is static data; a store only points at
// tables that the generated code defines, so it is cheap to copy, never
// changes and may be read from any thread without a lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/assets/perfect_hash.hpp"

namespace mv::assets {

enum class CspHashKind {
    Script,
    Style,
};

// A content-security-policy source expression such as "'sha256-…='", marked
// with the directive it belongs to.
struct CspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string_view source;

    friend bool operator==(const CspHash&, const CspHash&) = default;
};

// One file of the bundle. The key is the file's path inside the web client's
// folder with a leading "/" and "/" as separator ("/app/main.js").
struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;  // one Brotli stream
    std::size_t size = 0;                       // the uncompressed length
};

// The hashes of one HTML page's own inline scripts.
struct PageHashes {
    std::string_view page;  // the page's path key
    std::span<const CspHash> hashes;
};

// The static tables behind a store. `files` is in the order of the perfect
// hash (the entry a key lands on is the entry at that position); so is
// `pages`. Both maps share `key`.
struct AssetTables {
    std::uint64_t key = 0;
    std::span<const Displacement> file_displacements;
    std::span<const AssetEntry> files;
    std::span<const CspHash> script_hashes;  // sorted by text, no duplicates
    std::span<const Displacement> page_displacements;
    std::span<const PageHashes> pages;
};

class AssetStore {
public:
    constexpr explicit AssetStore(AssetTables tables) : tables_(tables) {}

    // Does nothing: everything is in place from the start.
    void prepare() const {}

    // The uncompressed bytes of the file with this path key, or nothing when
    // the bundle has no such file. Decompresses on every call; nothing is
    // cached. Also answers nothing if the compressed stream does not decode,
    // which only a broken build could cause.
    [[nodiscard]] std::optional<std::string> look_up(std::string_view key) const;

    // Every entry, in the order of the file table.
    [[nodiscard]] std::span<const AssetEntry> enumerate() const { return tables_.files; }

    // The script hashes of the whole bundle, then the page's own list (empty
    // when the page has none or is not a page of the bundle).
    [[nodiscard]] std::vector<CspHash> page_hashes(std::string_view key) const;

    // The entry with this path key, without decompressing it, or null.
    [[nodiscard]] const AssetEntry* find(std::string_view key) const;

    // The uncompressed bytes of an entry of this store, or nothing when its
    // stream does not decode to exactly its recorded length. The bytes come
    // from the pool of answer buffers (mv/answer_buffers.hpp); whoever is
    // done with them may give them back there.
    [[nodiscard]] static std::optional<std::string> decompress(const AssetEntry& entry);

    // The decoder's memory that the calling thread keeps between decodes,
    // in bytes; never more than `decoder_memory_bound`.
    [[nodiscard]] static std::size_t decoder_memory_held();
    static constexpr std::size_t decoder_memory_bound = 1024 * 1024;

    [[nodiscard]] const AssetTables& tables() const { return tables_; }

private:
    AssetTables tables_;
};

}  // namespace mv::assets
