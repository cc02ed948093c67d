// The GTK message dialog answers exactly once, however it ends: a button,
// the window closed, or the widget destroyed from outside without any
// response. Needs a display; without one the tests are skipped.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "dialogs.hpp"

namespace mv::gtk {
namespace {

// Just enough of an application for the dialogs backend: every call comes
// from the main thread.
class MainThreadOnly final : public ApplicationPort {
public:
    void set_events(ApplicationEvents*) override {}
    void post(Task task) override { task(); }
    bool on_main_thread() const override { return true; }
    int run() override { return 0; }
    void quit(int) override {}
    void show_application() override {}
    std::vector<std::string> launch_urls() const override { return {}; }
    void relaunch() override {}
};

class MessageDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }

    // Shows a two-button dialog and answers the message dialog it made.
    GtkWidget* show() {
        GList* before = gtk_window_list_toplevels();
        backend.message_dialog(MessageDialog{MessageKind::Warning, "Title", "Text", "Try again", "Cancel", std::nullopt},
                               [this](std::optional<std::string> pressed) { answers.push_back(std::move(pressed)); });
        GList* after = gtk_window_list_toplevels();
        GtkWidget* made = nullptr;
        for (GList* l = after; l; l = l->next)
            if (!g_list_find(before, l->data) && GTK_IS_MESSAGE_DIALOG(l->data)) made = GTK_WIDGET(l->data);
        g_list_free(before);
        g_list_free(after);
        return made;
    }

    static void settle() {
        for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    MainThreadOnly application;
    DialogsBackend backend{application};
    std::vector<std::optional<std::string>> answers;
};

TEST_F(MessageDialogs, DestroyedWithoutAResponseAnswersNothingOnce) {
    GtkWidget* dialog = show();
    ASSERT_TRUE(dialog);
    settle();
    EXPECT_TRUE(answers.empty());
    gtk_widget_destroy(dialog);
    settle();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(MessageDialogs, AButtonOrTheWindowClosedAnswerOnce) {
    GtkWidget* dialog = show();
    ASSERT_TRUE(dialog);
    // The response destroys the dialog; that must not answer a second time.
    gtk_dialog_response(GTK_DIALOG(dialog), 2);
    settle();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"Cancel"}));

    answers.clear();
    dialog = show();
    ASSERT_TRUE(dialog);
    gtk_window_close(GTK_WINDOW(dialog));
    settle();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
}

}  // namespace
}  // namespace mv::gtk
