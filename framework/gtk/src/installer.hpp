#pragma once

// The installer backend: the swap helper run through the desktop's
// elevation program (pkexec), which asks for an administrator's password.

#include <string>

#include "mv/ports/installer.hpp"

namespace mv::gtk {

class InstallerBackend final : public InstallerPort {
public:
    explicit InstallerBackend(std::string elevation_program) : elevation_program_(std::move(elevation_program)) {}

    Result<void> swap_as_administrator(const std::filesystem::path& helper,
                                       const std::vector<std::string>& arguments) override;

private:
    std::string elevation_program_;
};

}  // namespace mv::gtk
