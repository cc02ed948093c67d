#include "dialogs.hpp"

#include <gtk/gtk.h>

#include <cassert>
#include <memory>

#include "gobject_ptr.hpp"

namespace mv::gtk {

namespace {

struct SaveDialog {
    GObjectPtr<GtkFileChooserNative> chooser;
    UniqueFunction<void(std::optional<Result<std::string>>)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<SaveDialog> state(static_cast<SaveDialog*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    std::optional<Result<std::string>> choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        char* path = file ? g_file_get_path(file.get()) : nullptr;
        if (path) {
            choice = Result<std::string>(std::string(path));
            g_free(path);
        } else {
            choice = Result<std::string>(error("the chosen place is not a local file"));
        }
    }
    gtk_native_dialog_destroy(dialog);
    try {
        state->done(std::move(choice));
    } catch (...) {
    }
}

}  // namespace

void DialogsBackend::save_dialog(const std::string& proposed_name,
                                 UniqueFunction<void(std::optional<Result<std::string>>)> done) {
    assert(application_.on_main_thread());
    // No parent window, no title of our own, no filters and the desktop's
    // default folder; the dialog asks before it replaces a file.
    auto* chooser = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed_name.c_str());
    auto* state = new SaveDialog{GObjectPtr<GtkFileChooserNative>::adopt(chooser), std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace mv::gtk
