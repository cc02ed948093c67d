// libFuzzer target for what a page sends over the command channel: the
// command name as the channel's URL path names it, and the JSON body, taken
// through the framework's real channel entry (the gate, the body reading)
// into the shell's argument table. Command bodies do not run: the handler
// only takes the arguments out, so every input is cheap and repeatable.
//
// Input: the URL path, a line feed, then the body. A path of "?batch" makes
// the body a batch of calls, split as the channel splits it, each call then
// taken through the channel on its own. Besides the sanitizers' checks it
// asserts:
// - a decoded name is UTF-8 without a NUL byte;
// - every call gets exactly one answer;
// - taken arguments are as many as the table lists, each of its kind;
// - a batch holds at most its bound of calls, no part of a call holds a line
//   break, and each call's answer line is one line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/befehle.hpp"
#include "main/kontext.hpp"
#include "mv/channel_limits.hpp"
#include "mv/fake_platform.hpp"
#include "mv/utf8.hpp"
#include "uri_scheme.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool of_kind(const mv::Json& value, morvane::Art art) {
    switch (art) {
    case morvane::Art::Text: return value.is_string();
    case morvane::Art::OptionalerText: return value.is_string() || value.is_null();
    case morvane::Art::Ganzzahl: return value.is_number_integer();
    case morvane::Art::Beliebig: return true;
    }
    return false;
}

struct Channel {
    Channel() {
        static const auto context = morvane::build_context_on_thread();
        require(context.has_value());
        app = std::make_unique<mv::App>(fake.ports(), morvane::framework_config(**context));
        app->on_command([](mv::CommandRequest& request) {
            const morvane::Befehl* befehl = morvane::befehl_finden(request.name);
            if (!befehl) return false;
            auto werte = morvane::argumente_nehmen(*befehl, request.args);
            if (!werte) {
                std::move(request.responder).reject(werte.error());
                return true;
            }
            require(werte->size() == befehl->parameter.size());
            for (std::size_t i = 0; i < werte->size(); ++i) require(of_kind((*werte)[i], befehl->parameter[i].art));
            std::move(request.responder).resolve(nullptr);
            return true;
        });
    }
    mv::fake::FakePlatform fake;
    std::unique_ptr<mv::App> app;
};

// One call through the channel, with its name as the page escaped it.
void one_call(Channel& channel, std::optional<std::string> name, std::string_view body) {
    if (!name) return;
    require(name->find('\0') == std::string::npos);
    require(mv::utf8::encode(mv::utf8::decode_lossy(*name)) == *name);

    auto answers = std::make_shared<std::atomic<int>>(0);
    mv::IpcCall call;
    call.command = *name;
    call.body = std::string(body);
    call.origin = std::string("morvane-asset://localhost");
    call.invoke_key = channel.app->invoke_key();
    call.window_label = "main";
    call.answer = [answers](int status, std::string) {
        require(status == 200 || status == 400);
        ++*answers;
    };
    call.drop = [answers] { ++*answers; };
    channel.app->handle_ipc(std::move(call));
    require(channel.fake.application.drain_until([&] { return answers->load() > 0; }));
    require(answers->load() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Channel channel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view path = input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    if (path == "?batch") {
        auto calls = mv::split_command_batch(body);
        if (!calls) return 0;
        require(!calls->empty() && calls->size() <= mv::max_batched_calls);
        for (std::size_t i = 0; i < calls->size(); ++i) {
            const auto& call = (*calls)[i];
            require(call.escaped_name.find('\n') == std::string_view::npos);
            require(call.arguments.find('\n') == std::string_view::npos);
            const std::string line = mv::batch_answer_line(i, 200, call.arguments);
            require(line.find('\n') == line.size() - 1);
            one_call(channel, mv::gtk::decode_command_name(call.escaped_name), call.arguments);
        }
        return 0;
    }
    one_call(channel, mv::gtk::ipc_command_name("ipc://localhost/" + std::string(path)), body);
    return 0;
}
