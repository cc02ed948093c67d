#pragma once

// The fake installer runs nothing elevated: it records each call and
// answers as the test set, or hands the call to a stand-in the test gives.

#include <functional>
#include <mutex>
#include <vector>

#include "mv/ports/installer.hpp"

namespace mv::fake {

class FakeInstaller final : public InstallerPort {
public:
    struct Call {
        std::filesystem::path helper;
        std::vector<std::string> arguments;
    };
    // Test controls. Calls arrive on the installing thread.
    std::function<Result<void>(const Call&)> stand_in;
    std::vector<Call> calls() const;

    // InstallerPort
    Result<void> swap_as_administrator(const std::filesystem::path& helper,
                                       const std::vector<std::string>& arguments) override;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace mv::fake
