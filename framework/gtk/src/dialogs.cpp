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

// The button responses of a message dialog; any other response (Escape, the
// window closed) means no button was pressed.
constexpr gint response_ok = 1;
constexpr gint response_cancel = 2;

struct Message {
    std::string ok_label;
    std::optional<std::string> cancel_label;
    UniqueFunction<void(std::optional<std::string>)> done;
};

// Each message dialog answers exactly once: the first of its response and
// its destruction takes the state and disconnects the other.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<Message> state(static_cast<Message*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    std::optional<std::string> pressed;
    if (response == response_ok) pressed = state->ok_label;
    else if (response == response_cancel && state->cancel_label) pressed = state->cancel_label;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        state->done(std::move(pressed));
    } catch (...) {
    }
}

// A dialog destroyed without a response (by the desktop, the window
// manager or the display going away) answers as one closed without a
// button, so the asking thread is never left waiting.
void on_message_destroyed(GtkWidget* widget, gpointer data) noexcept {
    std::unique_ptr<Message> state(static_cast<Message*>(data));
    g_signal_handlers_disconnect_by_data(widget, data);
    try {
        state->done(std::nullopt);
    } catch (...) {
    }
}

}  // namespace

void DialogsBackend::message_dialog(const MessageDialog& dialog, UniqueFunction<void(std::optional<std::string>)> done) {
    assert(application_.on_main_thread());
    const GtkMessageType type = dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The title is also the dialog's headline: without a window manager the
    // window has no title bar to show it in.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    if (dialog.cancel_label) gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label->c_str(), response_cancel);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), response_ok);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), response_ok);
    auto* state = new Message{dialog.ok_label, dialog.cancel_label, std::move(done)};
    g_signal_connect(widget, "response", G_CALLBACK(on_message_response), state);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_message_destroyed), state);
    gtk_window_present(GTK_WINDOW(widget));
}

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
