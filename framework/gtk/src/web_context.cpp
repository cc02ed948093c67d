// The windows backend's web context, which all windows share, and the two
// custom schemes it serves: the shell's asset origin and the pages' command
// channel.

#include "windows.hpp"

#include <libsoup/soup.h>

#include "mv/channel_limits.hpp"
#include "uri_scheme.hpp"

namespace mv::gtk {

namespace {

std::optional<std::string> header_value(SoupMessageHeaders* headers, const char* name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

WebKitWebContext* WindowsBackend::web_context() {
    if (context_) return context_.get();
    const auto data = desktop_.data_dir() / "webkit";
    const auto cache = desktop_.cache_dir();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_scheme(options_.asset_scheme, on_asset_request);
    register_scheme(options_.ipc_scheme, on_ipc_request);
    for (const auto& [host, pem] : options_.trusted_certificates) {
        GError* raw_error = nullptr;
        auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, &raw_error));
        GErrorPtr failure(raw_error);
        // A certificate that does not read is simply not trusted.
        if (certificate) webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(), host.c_str());
    }
    return context_.get();
}

void WindowsBackend::register_scheme(const std::string& scheme, WebKitURISchemeRequestCallback callback) {
    auto* data = new SchemeHandlerData{this};
    scheme_data_.push_back(data);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), callback, data,
                                           [](gpointer p) noexcept { delete static_cast<SchemeHandlerData*>(p); });
    // Secure, so that pages of the asset origin are a secure context and may
    // call the channel. Neither scheme is registered local: a local scheme
    // keeps remote frames from even reaching the channel, where the gate
    // must see and refuse them, and a same-scheme POST to a local scheme
    // loses its Origin header.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                          scheme.c_str());
}

WindowsBackend* WindowsBackend::answering_backend(WebKitURISchemeRequest* request, gpointer data) {
    WindowsBackend* self = static_cast<SchemeHandlerData*>(data)->backend;
    if (self && self->events_) return self;
    fail_request(request, "the application is shutting down");
    return nullptr;
}

void WindowsBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    WindowsBackend* self = answering_backend(request, data);
    if (!self) return;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetAnswer answer = self->events_->on_asset(uri ? uri : "", self->asset_origin_);
    finish_request(request, answer.status, answer.headers, std::move(answer.body));
}

void WindowsBackend::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    WindowsBackend* self = answering_backend(request, data);
    if (!self) return;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "POST") != 0) {
        fail_request(request, "the command channel accepts only POST requests");
        return;
    }
    // The calling window is known by the request's web view; a request
    // that no window of ours made is not a command.
    NativeWindow* window = self->find_by_view(webkit_uri_scheme_request_get_web_view(request));
    if (!window) {
        fail_request(request, "the request comes from no window of this application");
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const bool batch = is_batch_uri(uri ? uri : "");
    auto command = batch ? std::optional<std::string>(std::string()) : ipc_command_name(uri ? uri : "");
    if (!command) {
        fail_request(request, "the request names no command");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto pending = std::make_unique<PendingIpc>();
    pending->backend = self;
    pending->lifeline = self->lifeline_;
    pending->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    pending->command = std::move(*command);
    pending->batch = batch;
    pending->origin = header_value(headers, "Origin");
    pending->invoke_key = header_value(headers, "X-MV-Invoke-Key");
    // Without this run's key the call gets no answer; its body is not read.
    if (!self->events_->accepts_invoke_key(pending->invoke_key)) {
        fail_request(request, "the request carries no valid key");
        return;
    }
    pending->window_label = window->label;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        self->deliver_ipc(std::move(pending));
        return;
    }
    // The body is read in the background, so a large one never stalls the
    // main loop.
    pending->body_stream = GObjectPtr<GInputStream>::adopt(body);
    read_body(pending.release());
}

void WindowsBackend::read_body(PendingIpc* pending) {
    constexpr gsize chunk = 64 * 1024;
    g_input_stream_read_bytes_async(pending->body_stream.get(), chunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                    pending);
}

void WindowsBackend::on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<PendingIpc> pending(static_cast<PendingIpc*>(data));
    GError* raw_error = nullptr;
    GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!bytes) {
        fail_request(pending->request.get(), "the request body could not be read");
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (size > 0) {
        // A body past the channel's bound is not read further: the framework
        // answers it with the argument error on seeing one byte more than
        // the bound, and the rest stays unread in the engine.
        const gsize room = max_command_body + 1 - pending->body.size();
        pending->body.append(chunk, size < room ? size : room);
        if (pending->body.size() <= max_command_body) {
            read_body(pending.release());
            return;
        }
        pending->body_stream.reset();
    }
    if (!pending->lifeline->alive.load()) {
        fail_request(pending->request.get(), "the application is shutting down");
        return;
    }
    pending->backend->deliver_ipc(std::move(pending));
}

void WindowsBackend::deliver_ipc(std::unique_ptr<PendingIpc> pending) {
    // A window closed while its request's body was read has no page left to
    // act for: its command does not run.
    if (!events_ || !has_window_or_prepared(pending->window_label)) {
        fail_request(pending->request.get(), "the calling window is gone");
        return;
    }
    if (pending->batch) {
        deliver_batch(std::move(pending));
        return;
    }
    auto reply = IpcReply::for_request(std::move(pending->request), pending->origin.value_or("null"),
                                       application_.main_thread());
    IpcCall call;
    call.command = std::move(pending->command);
    call.body = std::move(pending->body);
    call.origin = std::move(pending->origin);
    call.invoke_key = std::move(pending->invoke_key);
    call.window_label = std::move(pending->window_label);
    call.answer = [reply](int status, std::string body) { reply->answer(status, std::move(body)); };
    call.drop = [reply]() { reply->drop(); };
    reply.reset();
    events_->on_ipc(std::move(call));
}

// The calls of a batch go to the framework one by one, in the page's order,
// each with the request's origin and key, so the gate decides every call on
// its own just as if it had come alone. Each call's answer becomes one line
// of the streamed answer when it comes.
void WindowsBackend::deliver_batch(std::unique_ptr<PendingIpc> pending) {
    const std::string allow_origin = pending->origin.value_or("null");
    auto calls = split_command_batch(pending->body);
    if (!calls) {
        finish_request(pending->request.get(), 400,
                       {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", allow_origin}},
                       Json(calls.error()).dump());
        return;
    }
    auto answer = std::make_shared<BatchAnswer>(pending->request.get(), allow_origin, calls->size());
    for (std::size_t i = 0; i < calls->size(); ++i) {
        auto reply = std::make_shared<IpcReply>(
            [answer, i](IpcOutcome outcome) { answer->write(i, std::move(outcome)); }, application_.main_thread());
        auto name = decode_command_name((*calls)[i].escaped_name);
        // An earlier call of the batch may have closed the window: the
        // calls after it have no page left to act for.
        if (!name || !events_ || !has_window(pending->window_label)) {
            reply->drop();
            continue;
        }
        IpcCall call;
        call.command = std::move(*name);
        call.body = std::string((*calls)[i].arguments);
        call.origin = pending->origin;
        call.invoke_key = pending->invoke_key;
        call.window_label = pending->window_label;
        call.answer = [reply](int status, std::string body) { reply->answer(status, std::move(body)); };
        call.drop = [reply]() { reply->drop(); };
        reply.reset();
        events_->on_ipc(std::move(call));
    }
}

}  // namespace mv::gtk
