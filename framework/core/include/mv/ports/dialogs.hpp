#pragma once

// The desktop's own dialogs.
//
// Threads: main thread only; answers arrive on the main thread.

#include <optional>
#include <string>

#include "mv/result.hpp"
#include "mv/unique_function.hpp"

namespace mv {

enum class MessageKind { Info, Warning };

// A message dialog: a title, a message and one or two buttons with labels
// of the caller's choosing.
struct MessageDialog {
    MessageKind kind = MessageKind::Info;
    std::string title;
    std::string message;
    std::string ok_label;
    // Without it the dialog has the one button.
    std::optional<std::string> cancel_label;
};

class DialogsPort {
public:
    virtual ~DialogsPort() = default;

    // The save dialog with a proposed file name, no filters and no parent
    // window. `done` gets nothing when the user cancelled, the chosen path,
    // or an error when the choice is no local file path.
    virtual void save_dialog(const std::string& proposed_name,
                             UniqueFunction<void(std::optional<Result<std::string>>)> done) = 0;

    // Shows a message dialog. `done` is called once: with the label of the
    // button the user pressed, or with nothing when the dialog was closed
    // or destroyed without one.
    virtual void message_dialog(const MessageDialog& dialog,
                                UniqueFunction<void(std::optional<std::string>)> done) = 0;
};

}  // namespace mv
