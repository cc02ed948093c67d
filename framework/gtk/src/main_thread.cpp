#include "main_thread.hpp"

#include <glib.h>

namespace mv::gtk {

namespace {

struct IdleTask {
    Task task;
    std::shared_ptr<const Lifeline> lifeline;
};

gboolean run_idle_task(gpointer data) noexcept {
    auto* job = static_cast<IdleTask*>(data);
    if (!job->lifeline || job->lifeline->alive.load()) job->task();
    return G_SOURCE_REMOVE;
}

void free_idle_task(gpointer data) noexcept { delete static_cast<IdleTask*>(data); }

}  // namespace

void run_idle(Task task, std::shared_ptr<const Lifeline> lifeline) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{std::move(task), std::move(lifeline)},
                    free_idle_task);
}

}  // namespace mv::gtk
