#pragma once

// The answers of `notify` calls as the page gets them: they come on
// whichever thread gives them, after the call has returned.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/befehle.hpp"
#include "meldung/meldung.hpp"

namespace morvane::test {

class Answers {
public:
    // Takes one answer of `notify` itself.
    Antwort sink() {
        return [state = state_](bool posted) { state->record(mv::Json(posted)); };
    }

    // Hands one `notify` call to the dispatcher, as the page's batch does;
    // a rejection is recorded as the text "rejected".
    void call(mv::App& app, const std::optional<std::string>& target) {
        mv::CommandRequest request{"notify",
                                   {{"title", "Zug"},
                                    {"text", "Gegner zog"},
                                    {"target", target ? mv::Json(*target) : mv::Json(nullptr)}},
                                   "main",
                                   "main",
                                   mv::Responder([state = state_](mv::Outcome outcome, mv::Json value) {
                                       state->record(outcome == mv::Outcome::Resolved ? std::move(value)
                                                                                      : mv::Json("rejected"));
                                   })};
        befehl_verteilen(app, request);
    }

    std::size_t count() {
        std::lock_guard lock(state_->mutex);
        return state_->values.size();
    }

    // Waits until `n` answers came (the limit only guards against a hang)
    // and gives all that came.
    std::vector<mv::Json> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->values.size() >= n; });
        return state_->values;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<mv::Json> values;
        void record(mv::Json value) {
            std::lock_guard lock(mutex);
            values.push_back(std::move(value));
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Calls `notify` and waits for its answer; nothing when none came.
inline std::optional<bool> melden(mv::App& app, const std::string& title, const std::string& text,
                                  const std::optional<std::string>& target) {
    Answers answers;
    notify(app, title, text, target, answers.sink());
    auto given = answers.wait_for(1);
    if (given.empty()) return std::nullopt;
    return given[0].get<bool>();
}

}  // namespace morvane::test
