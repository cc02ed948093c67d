#pragma once

// The one answer of one command. A responder is move-only; answering
// consumes it, and a responder destroyed without an answer rejects its call,
// so no path can answer twice or leave a page promise hanging.

#include <string>

#include <nlohmann/json.hpp>

#include "mv/unique_function.hpp"

namespace mv {

using Json = nlohmann::json;

enum class Outcome { Resolved, Rejected };

class Responder {
public:
    // The sink receives the outcome exactly once; it may be called on any thread.
    using Sink = UniqueFunction<void(Outcome, Json)>;

    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept = default;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(Json value) &&;
    void reject(std::string text) &&;

    bool answered() const { return !sink_; }

private:
    void finish(Outcome outcome, Json value);
    Sink sink_;
};

}  // namespace mv
