#include "uri_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

#include "main_thread.hpp"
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

std::optional<std::string> ipc_command_name(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = uri.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(path_start + 1);
    path = path.substr(0, path.find_first_of("?#"));
    // An escaped NUL byte would cut the name short; the decoder refuses it.
    const std::string escaped(path);
    GCharPtr decoded(g_uri_unescape_segment(escaped.data(), escaped.data() + escaped.size(), nullptr));
    if (!decoded) return std::nullopt;
    // The name ends up in JSON answers (a refusal names the command), and
    // JSON carries only text: bytes that are not UTF-8 are refused here.
    if (!g_utf8_validate(decoded.get(), -1, nullptr)) return std::nullopt;
    return std::string(decoded.get());
}

// ---- IpcReply ----

struct IpcReply::Finish {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string allow_origin;
    std::optional<std::pair<int, std::string>> answer;

    void run() {
        if (answer) {
            finish_request(request.get(), answer->first,
                           {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", allow_origin}},
                           std::move(answer->second));
        } else {
            fail_request(request.get(), "the command was not accepted");
        }
    }
};

IpcReply::IpcReply(GObjectPtr<WebKitURISchemeRequest> request, std::string allow_origin, std::thread::id main_thread)
    : request_(std::move(request)), allow_origin_(std::move(allow_origin)), main_thread_(main_thread) {}

IpcReply::~IpcReply() {
    if (!finished_.exchange(true)) send(std::nullopt);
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
// request is moved out exactly once.
void IpcReply::send(std::optional<std::pair<int, std::string>> answer) {
    auto finish = std::make_unique<Finish>(Finish{std::move(request_), std::move(allow_origin_), std::move(answer)});
    if (std::this_thread::get_id() == main_thread_) {
        finish->run();
        return;
    }
    // No lifeline: the request must be finished even while the backend goes
    // away, or the page's fetch would hang.
    run_idle([finish = std::move(finish)]() { finish->run(); });
}

}  // namespace mv::gtk
