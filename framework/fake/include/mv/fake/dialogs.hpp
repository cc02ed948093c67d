#pragma once

// The fake dialogs answer at once with what the test set.

#include <optional>
#include <string>
#include <vector>

#include "mv/ports/dialogs.hpp"

namespace mv::fake {

class FakeDialogs final : public DialogsPort {
public:
    // Test controls: the proposed names seen, and the answer the save
    // dialog gives.
    std::vector<std::string> proposed_names;
    std::optional<Result<std::string>> answer;

    // DialogsPort
    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;
};

}  // namespace mv::fake
