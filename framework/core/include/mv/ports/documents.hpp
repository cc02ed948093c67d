#pragma once

// Saving a file the user chose, the way the desktop's own editors save it.
//
// Threads: any thread but the main thread; a save blocks for the write.

#include <filesystem>
#include <string_view>

#include "mv/result.hpp"

namespace mv {

class DocumentsPort {
public:
    virtual ~DocumentsPort() = default;

    // Writes `text` as the whole content of the file at `path`, creating it
    // when it does not exist. An existing file stays the same file: a link
    // at `path` is written through, and a file with several names, another
    // owner or a folder the user may not write is rewritten in place; only
    // where none of that is lost is the new content written beside it first
    // and then put in its place. Something other than a regular file at the
    // path is refused without being opened. Fails with the reason; a file
    // rewritten in place may then hold part of the new content.
    virtual Result<void> save(const std::filesystem::path& path, std::string_view text) = 0;
};

}  // namespace mv
