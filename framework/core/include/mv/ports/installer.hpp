#pragma once

// Replacing the installed application folder with administrator rights: the
// swap helper that lies in the application folder runs elevated, each
// argument as its own, so no argument can change what is run. Only a
// helper that root alone could have put there is run: the helper, the
// folder holding it and every folder above it must belong to root and be
// writable by nobody else.
//
// Threads: any thread except the main thread; the call blocks until the
// helper has ended, which includes the time the desktop's password prompt
// is open.

#include <filesystem>
#include <string>
#include <vector>

#include "mv/result.hpp"

namespace mv {

class InstallerPort {
public:
    virtual ~InstallerPort() = default;

    // Runs `helper` elevated with `arguments`. Success when the helper
    // reports the new version in place; an error, with no prompt shown,
    // when the helper is not root's alone, and an error when the prompt was
    // cancelled or refused, or the helper failed.
    virtual Result<void> swap_as_administrator(const std::filesystem::path& helper,
                                               const std::vector<std::string>& arguments) = 0;
};

}  // namespace mv
