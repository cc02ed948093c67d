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
    // The window the dialog belongs to, by its label: the dialog stays above
    // it. Nothing, or a window that is gone: a dialog of its own.
    std::optional<std::string> parent;
};

class DialogsPort {
public:
    virtual ~DialogsPort() = default;

    // The save dialog with a proposed file name and no filters, above the
    // window labelled `parent` (see MessageDialog::parent). It opens in the
    // folder of the last choice of this run, at first in the user's download
    // folder. `done` gets nothing when the user cancelled, the chosen path,
    // or an error when the choice is no local file path.
    virtual void save_dialog(const std::string& proposed_name, const std::optional<std::string>& parent,
                             UniqueFunction<void(std::optional<Result<std::string>>)> done) = 0;

    // Shows a message dialog. `done` is called once: with the label of the
    // button the user pressed, or with nothing when the dialog was closed
    // or destroyed without one.
    virtual void message_dialog(const MessageDialog& dialog,
                                UniqueFunction<void(std::optional<std::string>)> done) = 0;
};

}  // namespace mv
