#pragma once

// The dialogs backend: the desktop's own file chooser (through the portal
// where one runs) and GTK message dialogs, each above the window it belongs
// to.

#include <memory>
#include <optional>
#include <string>

#include "mv/ports/application.hpp"
#include "mv/ports/dialogs.hpp"
#include "windows.hpp"

namespace mv::gtk {

class DialogsBackend final : public DialogsPort {
public:
    // Without the windows every dialog is one of its own.
    explicit DialogsBackend(const ApplicationPort& application, const WindowsBackend* windows = nullptr)
        : application_(application), windows_(windows) {}

    void save_dialog(const std::string& proposed_name, const std::optional<std::string>& parent,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;
    void message_dialog(const MessageDialog& dialog, UniqueFunction<void(std::optional<std::string>)> done) override;

private:
    GtkWindow* parent_window(const std::optional<std::string>& label) const;
    std::string start_folder() const;

    const ApplicationPort& application_;
    const WindowsBackend* windows_;
    // The folder of the last file the user chose in this run; kept in memory
    // only. Shared with the answers of dialogs still open, which may outlive
    // nothing of the backend but this.
    std::shared_ptr<std::optional<std::string>> last_folder_ = std::make_shared<std::optional<std::string>>();
};

}  // namespace mv::gtk
