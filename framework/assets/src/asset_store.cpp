#include "mv/assets/asset_store.hpp"

#include <brotli/decode.h>

namespace mv::assets {

const AssetEntry* AssetStore::find(std::string_view key) const {
    const auto slot = phf_slot(tables_.key, tables_.file_displacements, tables_.files.size(), key);
    if (!slot) return nullptr;
    const AssetEntry& entry = tables_.files[*slot];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> AssetStore::decompress(const AssetEntry& entry) {
    // The recorded length lets the one-shot decoder write straight into the
    // answer; a stream that needs more room, or yields less, is refused.
    std::string out(entry.size, '\0');
    std::size_t written = out.size();
    // The decoder writes nothing into a null buffer; give it a valid pointer
    // even for an empty file.
    char empty = 0;
    auto* target = reinterpret_cast<std::uint8_t*>(out.empty() ? &empty : out.data());
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.compressed.size(), entry.compressed.data(), &written, target);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != entry.size) return std::nullopt;
    return out;
}

std::optional<std::string> AssetStore::look_up(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    return decompress(*entry);
}

std::vector<CspHash> AssetStore::page_hashes(std::string_view key) const {
    std::vector<CspHash> out(tables_.script_hashes.begin(), tables_.script_hashes.end());
    const auto slot = phf_slot(tables_.key, tables_.page_displacements, tables_.pages.size(), key);
    if (slot && tables_.pages[*slot].page == key) {
        const auto own = tables_.pages[*slot].hashes;
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

}  // namespace mv::assets
