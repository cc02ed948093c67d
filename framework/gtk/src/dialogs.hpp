#pragma once

// The dialogs backend: the desktop's own file chooser (through the portal
// where one runs) and GTK message dialogs.

#include "mv/ports/application.hpp"
#include "mv/ports/dialogs.hpp"

namespace mv::gtk {

class DialogsBackend final : public DialogsPort {
public:
    explicit DialogsBackend(const ApplicationPort& application) : application_(application) {}

    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;
    void message_dialog(const MessageDialog& dialog, UniqueFunction<void(std::optional<std::string>)> done) override;

private:
    const ApplicationPort& application_;
};

}  // namespace mv::gtk
