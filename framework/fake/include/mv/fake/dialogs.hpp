#pragma once

// The fake dialogs answer at once with what the test set.

#include <functional>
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
    // The message dialogs shown, in order, and how each is answered: the
    // label of the button pressed, or nothing for a dialog closed without
    // one. Without an answerer every dialog is closed.
    std::vector<MessageDialog> messages;
    std::function<std::optional<std::string>(const MessageDialog&)> message_answer;
    // Whether a dialog goes away without any answer, as one the desktop or
    // the window manager destroys: the fake then drops its completion
    // uncalled, the way a backend loses it, before asking `message_answer`.
    std::function<bool(const MessageDialog&)> message_destroyed;

    // DialogsPort
    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;
    void message_dialog(const MessageDialog& dialog, UniqueFunction<void(std::optional<std::string>)> done) override;
};

}  // namespace mv::fake
