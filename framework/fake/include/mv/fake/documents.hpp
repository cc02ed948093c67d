#pragma once

// The fake documents keep what was saved in memory, by path.

#include <map>
#include <optional>
#include <string>

#include "mv/ports/documents.hpp"

namespace mv::fake {

class FakeDocuments final : public DocumentsPort {
public:
    // Test controls: the content saved at each path, and the error every
    // save fails with while it is set.
    std::map<std::string, std::string> saved;
    std::optional<std::string> fails;

    // DocumentsPort
    Result<void> save(const std::filesystem::path& path, std::string_view text) override;
};

}  // namespace mv::fake
