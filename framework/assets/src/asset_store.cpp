#include "mv/assets/asset_store.hpp"

#include <brotli/decode.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "mv/answer_buffers.hpp"

namespace mv::assets {

namespace {

// The decoder's own memory, kept per thread from one request to the next.
// Decoding a file of a hundred kilobytes allocates a window buffer a little
// larger than the file and some tables; taken from the system and given back
// for every request, the window alone is a fresh mapping each time, and the
// page faults and the unmapping cost more than the decoding. The blocks of
// the last decodes are kept instead, up to `max_held` bytes per thread: the
// oldest go first when that is reached, and a block larger than the bound is
// never kept, so a thread that once decoded a huge file holds no more than
// any other.
class DecoderMemory {
public:
    static constexpr std::size_t max_held = AssetStore::decoder_memory_bound;

    DecoderMemory() = default;
    DecoderMemory(const DecoderMemory&) = delete;
    DecoderMemory& operator=(const DecoderMemory&) = delete;
    ~DecoderMemory() {
        for (Header* block : kept_) std::free(block);
    }

    static void* allocate(void* self, std::size_t size) noexcept {
        return static_cast<DecoderMemory*>(self)->take(size);
    }
    static void release(void* self, void* address) noexcept {
        if (address) static_cast<DecoderMemory*>(self)->give_back(static_cast<Header*>(address) - 1);
    }

    std::size_t held() const { return held_; }

private:
    // Keeps the block's size in front of it; its alignment keeps the payload
    // as aligned as malloc's own.
    struct alignas(alignof(std::max_align_t)) Header {
        std::size_t size;
    };

    void* take(std::size_t size) noexcept {
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i]->size >= size && (best == kept_.size() || kept_[i]->size < kept_[best]->size)) best = i;
        }
        Header* block = nullptr;
        if (best < kept_.size()) {
            block = kept_[best];
            held_ -= block->size;
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        } else {
            block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
            if (!block) return nullptr;
            block->size = size;
        }
        return block + 1;
    }

    void give_back(Header* block) noexcept {
        if (block->size > max_held) {
            std::free(block);
            return;
        }
        // Room for a new slot is made before the block is kept, so a failing
        // allocation frees the block instead of losing it.
        try {
            kept_.reserve(kept_.size() + 1);
        } catch (...) {
            std::free(block);
            return;
        }
        while (held_ + block->size > max_held) {
            held_ -= kept_.front()->size;
            std::free(kept_.front());
            kept_.erase(kept_.begin());
        }
        held_ += block->size;
        kept_.push_back(block);
    }

    std::vector<Header*> kept_;
    std::size_t held_ = 0;
};

DecoderMemory& decoder_memory() {
    thread_local DecoderMemory memory;
    return memory;
}

using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

}  // namespace

const AssetEntry* AssetStore::find(std::string_view key) const {
    const auto slot = phf_slot(tables_.key, tables_.file_displacements, tables_.files.size(), key);
    if (!slot) return nullptr;
    const AssetEntry& entry = tables_.files[*slot];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> AssetStore::decompress(const AssetEntry& entry) {
    // The recorded length lets the decoder write straight into the answer,
    // which comes from the pool of answer buffers.
    DecoderMemory& memory = decoder_memory();
    DecoderPtr decoder(BrotliDecoderCreateInstance(&DecoderMemory::allocate, &DecoderMemory::release, &memory),
                       &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out = answer_buffers().take(entry.size);
    // The decoder writes nothing into a null buffer; give it a valid pointer
    // even for an empty file.
    char empty = 0;
    std::size_t available_in = entry.compressed.size();
    const std::uint8_t* next_in = entry.compressed.data();
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.empty() ? &empty : out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Only a stream that ends exactly is accepted: all of it read, and
    // exactly the recorded length written. One that wants more room or more
    // input, that does not decode, or that is followed by more bytes is
    // refused.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
        answer_buffers().give_back(std::move(out));
        return std::nullopt;
    }
    return out;
}

std::size_t AssetStore::decoder_memory_held() { return decoder_memory().held(); }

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
