#pragma once

// Replacing the installed application folder with administrator rights: the
// swap helper that lies in the application folder runs elevated, each path
// as its own argument, so no path can change what is run. The helper makes
// its own copy of the new version beside the installed folder, so the new
// version may lie anywhere the user could write, on any file system.
//
// Threads: any thread except the main thread; the call blocks until the
// helper has ended, which includes the time the desktop's password prompt
// is open.

#include <filesystem>

#include "mv/result.hpp"

namespace mv {

class InstallerPort {
public:
    virtual ~InstallerPort() = default;

    // Runs `helper` elevated with the extraction folder and the installed
    // folder. Success when the helper reports the new version in place; an
    // error when the prompt was cancelled or refused, or the helper failed.
    virtual Result<void> swap_as_administrator(const std::filesystem::path& helper,
                                               const std::filesystem::path& extraction,
                                               const std::filesystem::path& installed) = 0;
};

}  // namespace mv
