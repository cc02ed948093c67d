/*
 * Each completion is called before the dialog call returns, with the answer the test set.
 */
#include "mv/fake/dialogs.hpp"

namespace mv::fake {

void FakeDialogs::save_dialog(const std::string& proposed_name,
                              UniqueFunction<void(std::optional<Result<std::string>>)> done) {
    proposed_names.push_back(proposed_name);
    done(answer);
}

void FakeDialogs::message_dialog(const MessageDialog& dialog, UniqueFunction<void(std::optional<std::string>)> done) {
    messages.push_back(dialog);
    // A destroyed dialog drops done uncalled, and message_answer is then never asked.
    if (message_destroyed && message_destroyed(dialog)) return;
    done(message_answer ? message_answer(dialog) : std::nullopt);
}

}  // namespace mv::fake
