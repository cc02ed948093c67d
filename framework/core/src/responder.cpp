/*
 * A Responder holds a sink that is to receive the one outcome of a command. resolve and reject
 * pass theirs on, and a Responder that is destroyed or assigned over while still holding a sink
 * rejects with a fixed text instead.
 */
#include "mv/responder.hpp"

namespace mv {

namespace {
constexpr const char* dropped_text = "command ended without an answer";
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) finish(Outcome::Rejected, dropped_text);
        sink_ = std::move(other.sink_);
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) finish(Outcome::Rejected, dropped_text);
}

void Responder::resolve(Json value) && { finish(Outcome::Resolved, std::move(value)); }

void Responder::reject(std::string text) && { finish(Outcome::Rejected, Json(std::move(text))); }

void Responder::finish(Outcome outcome, Json value) {
    if (!sink_) return;
    // The sink is emptied before it is called, so any later finish, including one from inside the
    // sink, does nothing.
    Sink sink = std::move(sink_);
    sink_ = Sink{};
    sink(outcome, std::move(value));
}

}  // namespace mv
