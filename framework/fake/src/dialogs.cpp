#include "mv/fake/dialogs.hpp"

namespace mv::fake {

void FakeDialogs::save_dialog(const std::string& proposed_name,
                              UniqueFunction<void(std::optional<Result<std::string>>)> done) {
    proposed_names.push_back(proposed_name);
    done(answer);
}

}  // namespace mv::fake
