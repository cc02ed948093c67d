#pragma once

// The one way the program reads a file into memory. Whatever lies at the
// path, the read answers at once and holds at most the bound: a FIFO is
// never waited on, a device or a folder is never read, and a file larger
// than the bound is refused before any of it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "mv/result.hpp"

namespace mv {

// Why a file was not read.
enum class FileReadFailure : std::uint8_t {
    // Nothing is at the path (or a folder on the way to it is missing).
    Missing,
    // Something is there but it is no regular file (a FIFO, a device, a
    // folder, a socket), or it cannot be opened or read.
    Unreadable,
    // A regular file larger than the bound.
    TooLarge,
};

// The whole content of the regular file at `path`, if it holds at most
// `max_bytes`. A link at the path is followed, as the desktop's own programs
// follow links among a user's settings; what it leads to is judged like the
// path itself. Never blocks on what the path names: the file is opened
// without waiting for a writer and checked on the open descriptor, so a
// FIFO, device or folder put in place at any moment is refused, not read.
Result<std::string, FileReadFailure> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace mv
