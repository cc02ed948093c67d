/*
 * Keeps each save in memory by path string, failing with the set error while fails holds one.
 */
#include "mv/fake/documents.hpp"

namespace mv::fake {

Result<void> FakeDocuments::save(const std::filesystem::path& path, std::string_view text) {
    if (fails) return error(*fails);
    saved[path.string()] = std::string(text);
    return {};
}

}  // namespace mv::fake
