// The memory that serving keeps from one request to the next: the pool of
// answer buffers and the decoder's memory per thread. Both are reused, and
// neither grows past its bound, whatever size of file went through them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "mv/answer_buffers.hpp"
#include "mv/assets/asset_store.hpp"
#include "web_bundle.hpp"

namespace {

using mv::AnswerBuffers;
using mv::assets::AssetEntry;
using mv::assets::AssetStore;

TEST(AnswerBuffers, ABufferGivenBackServesTheNextAnswerThatFits) {
    AnswerBuffers pool;
    std::string first = pool.take(100'000);
    ASSERT_EQ(first.size(), 100'000u);
    const char* memory = first.data();
    pool.give_back(std::move(first));
    EXPECT_GE(pool.held(), 100'000u);

    const std::string smaller = pool.take(60'000);
    EXPECT_EQ(smaller.size(), 60'000u);
    EXPECT_EQ(smaller.data(), memory) << "the kept buffer is used again";
    EXPECT_EQ(pool.held(), 0u);
}

TEST(AnswerBuffers, KeepsOnlyBuffersWithinItsBounds) {
    AnswerBuffers pool;
    pool.give_back(std::string(100, 'x'));
    pool.give_back(std::string(AnswerBuffers::max_kept + 1, 'x'));
    EXPECT_EQ(pool.held(), 0u) << "tiny buffers and huge ones go back to the system";

    // Far more buffers than the pool may hold: it keeps what fits its bound.
    for (int i = 0; i < 40; ++i) pool.give_back(std::string(AnswerBuffers::max_kept / 2, 'x'));
    EXPECT_GT(pool.held(), 0u);
    EXPECT_LE(pool.held(), AnswerBuffers::max_held);

    // A take larger than any kept buffer gets a new one and leaves the rest.
    const std::size_t held = pool.held();
    EXPECT_EQ(pool.take(AnswerBuffers::max_kept).size(), AnswerBuffers::max_kept);
    EXPECT_EQ(pool.held(), held);
}

// Text that compresses poorly, so the decoder needs a window as large as
// the text.
std::string noise(std::size_t size) {
    std::string text(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& c : text) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>('a' + state % 26);
    }
    return text;
}

std::string decoded(const std::string& compressed, std::size_t size) {
    const AssetEntry entry{"/x", {reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()}, size};
    auto bytes = AssetStore::decompress(entry);
    return bytes ? *bytes : std::string("(refused)");
}

TEST(DecoderMemory, IsKeptForTheNextDecodeAndBoundedPerThread) {
    // A thread of its own starts with nothing kept.
    std::thread([] {
        EXPECT_EQ(AssetStore::decoder_memory_held(), 0u);
        const std::string medium = noise(100'000);
        const auto medium_stream = mv::bundle::brotli_compress(medium);
        ASSERT_TRUE(medium_stream);
        EXPECT_EQ(decoded(*medium_stream, medium.size()), medium);
        const std::size_t kept = AssetStore::decoder_memory_held();
        EXPECT_GT(kept, medium.size()) << "the window and the tables stay for the next request";
        EXPECT_EQ(decoded(*medium_stream, medium.size()), medium);
        EXPECT_EQ(AssetStore::decoder_memory_held(), kept) << "a second decode reuses them and takes no more";

        // A file whose window is larger than the bound: its memory is not
        // pinned, and what the thread keeps stays within the bound.
        const std::string huge = noise(700 * 1024);
        const auto huge_stream = mv::bundle::brotli_compress(huge);
        ASSERT_TRUE(huge_stream);
        EXPECT_EQ(decoded(*huge_stream, huge.size()), huge);
        EXPECT_LE(AssetStore::decoder_memory_held(), AssetStore::decoder_memory_bound);
    }).join();
}

TEST(DecoderMemory, AStreamThatDoesNotEndExactlyIsRefused) {
    const std::string text = noise(50'000);
    auto stream = mv::bundle::brotli_compress(text);
    ASSERT_TRUE(stream);
    EXPECT_EQ(decoded(*stream, text.size() - 1), "(refused)") << "the stream needs more room than recorded";
    EXPECT_EQ(decoded(*stream, text.size() + 1), "(refused)") << "the stream yields less than recorded";
    EXPECT_EQ(decoded(stream->substr(0, stream->size() - 1), text.size()), "(refused)") << "a cut stream";
    EXPECT_EQ(decoded(*stream + "x", text.size()), "(refused)") << "bytes after the stream's end";
}

}  // namespace
