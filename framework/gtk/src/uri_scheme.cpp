#include "uri_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

#include "answer_stream.hpp"
#include "main_thread.hpp"
#include "mv/channel_limits.hpp"
#include "mv/answer_buffers.hpp"

namespace mv::gtk {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Wraps the body without copying it: the bytes own the string, and give its
// buffer to the pool of answer buffers once the engine has read it.
GObjectPtr<GInputStream> stream_over(std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) noexcept {
            std::unique_ptr<std::string> done(static_cast<std::string*>(p));
            answer_buffers().give_back(std::move(*done));
        },
        owned));
    return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, std::string body) {
    const auto length = static_cast<gint64>(body.size());
    auto stream = stream_over(std::move(body));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (equals_ignoring_case(name, "Content-Type"))
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    // The response takes over the header list.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

std::optional<std::string> decode_command_name(std::string_view escaped) {
    // An escaped NUL byte would cut the name short; the decoder refuses it.
    const std::string text(escaped);
    GCharPtr decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
    if (!decoded) return std::nullopt;
    // The name ends up in JSON answers (a refusal names the command), and
    // JSON carries only text: bytes that are not UTF-8 are refused here.
    if (!g_utf8_validate(decoded.get(), -1, nullptr)) return std::nullopt;
    return std::string(decoded.get());
}

namespace {

// The part of a channel address after its host: "/" and what follows.
std::optional<std::string_view> after_host(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = uri.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    return rest.substr(path_start);
}

}  // namespace

std::optional<std::string> ipc_command_name(std::string_view uri) {
    auto path = after_host(uri);
    if (!path) return std::nullopt;
    std::string_view name = path->substr(1);
    return decode_command_name(name.substr(0, name.find_first_of("?#")));
}

bool is_batch_uri(std::string_view uri) { return after_host(uri) == std::string_view("/?batch"); }

// ---- IpcReply ----

IpcReply::IpcReply(Finish finish, std::thread::id main_thread)
    : finish_(std::move(finish)), main_thread_(main_thread) {}

IpcReply::~IpcReply() {
    if (!finished_.exchange(true)) send(std::nullopt);
}

std::shared_ptr<IpcReply> IpcReply::for_request(GObjectPtr<WebKitURISchemeRequest> request, std::string allow_origin,
                                                std::thread::id main_thread) {
    auto finish = [request = std::move(request), allow_origin = std::move(allow_origin)](IpcOutcome outcome) mutable {
        if (outcome) {
            finish_request(request.get(), outcome->first,
                           {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", allow_origin}},
                           std::move(outcome->second));
        } else {
            fail_request(request.get(), "the command was not accepted");
        }
    };
    return std::make_shared<IpcReply>(std::move(finish), main_thread);
}

void IpcReply::answer(int status, std::string body) {
    if (finished_.exchange(true)) return;
    send(std::make_pair(status, std::move(body)));
}

void IpcReply::drop() {
    if (finished_.exchange(true)) return;
    send(std::nullopt);
}

// Only the caller that won the exchange on finished_ gets here, so the
// finish runs exactly once.
void IpcReply::send(IpcOutcome outcome) {
    if (std::this_thread::get_id() == main_thread_) {
        finish_(std::move(outcome));
        return;
    }
    // No lifeline: the call must be finished even while the backend goes
    // away, or the page's fetch would hang.
    run_idle([finish = std::move(finish_), outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); });
}

// ---- BatchAnswer ----

BatchAnswer::BatchAnswer(WebKitURISchemeRequest* request, const std::string& allow_origin, std::size_t calls)
    : stream_(answer_stream_new()), remaining_(calls) {
    // The length is unknown until the last call has answered.
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream_.get(), -1));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/x-ndjson");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    if (remaining_ == 0) answer_stream_end(stream_.get());
}

void BatchAnswer::write(std::size_t index, IpcOutcome outcome) {
    const std::string line =
        outcome ? batch_answer_line(index, outcome->first, outcome->second) : batch_answer_line(index, 0, "null");
    answer_stream_write(stream_.get(), line);
    if (remaining_ > 0 && --remaining_ == 0) answer_stream_end(stream_.get());
}

}  // namespace mv::gtk
