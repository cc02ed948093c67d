#pragma once

// The desktop's own dialogs.
//
// Threads: main thread only; answers arrive on the main thread.

#include <optional>
#include <string>

#include "mv/result.hpp"
#include "mv/unique_function.hpp"

namespace mv {

class DialogsPort {
public:
    virtual ~DialogsPort() = default;

    // The save dialog with a proposed file name, no filters and no parent
    // window. `done` gets nothing when the user cancelled, the chosen path,
    // or an error when the choice is no local file path.
    virtual void save_dialog(const std::string& proposed_name,
                             UniqueFunction<void(std::optional<Result<std::string>>)> done) = 0;
};

}  // namespace mv
