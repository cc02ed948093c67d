#pragma once

// Replacing the installed application folder with administrator rights: the
// swap helper that lies in the application folder runs elevated, each path
// as its own argument, so no path can change what is run.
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

    // Runs `helper` elevated with the extraction folder, the installed
    // folder and the backup path. Success when the helper reports the new
    // version in place; an error when the prompt was cancelled or refused,
    // or the helper failed.
    virtual Result<void> swap_as_administrator(const std::filesystem::path& helper,
                                               const std::filesystem::path& extraction,
                                               const std::filesystem::path& installed,
                                               const std::filesystem::path& backup) = 0;
};

}  // namespace mv
