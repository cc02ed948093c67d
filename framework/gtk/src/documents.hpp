#pragma once

// Saving the user's chosen file through GIO, as the desktop's editors do.

#include "mv/ports/documents.hpp"

namespace mv::gtk {

class DocumentsBackend final : public DocumentsPort {
public:
    Result<void> save(const std::filesystem::path& path, std::string_view text) override;
};

}  // namespace mv::gtk
