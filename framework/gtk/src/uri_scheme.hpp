#pragma once

// Answering requests of the backend's two custom schemes: the shell's asset
// origin and the pages' command channel.

#include <webkit2/webkit2.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"

namespace mv::gtk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes a request with a complete answer. The content type is taken from
// a "Content-Type" entry of the headers when one is there. Main thread.
void finish_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, std::string body);

// Ends a request as a failed load; the page sees a network error. Main
// thread.
void fail_request(WebKitURISchemeRequest* request, const char* message);

// The command a channel request names: the percent-decoded path of its URI
// without the leading "/". Nothing when the URI has no path or the path
// does not decode to UTF-8 text (a broken escape, an escaped NUL byte, or
// bytes that are not UTF-8).
std::optional<std::string> ipc_command_name(std::string_view uri);

// The one answer of one channel request. The framework may answer from any
// thread, but WebKit objects belong to the main thread, so the finishing is
// carried there. The first of answer() and drop() wins; a reply destroyed
// without either ends its request as a failed load, so no page's fetch is
// left hanging.
class IpcReply {
public:
    IpcReply(GObjectPtr<WebKitURISchemeRequest> request, std::string allow_origin, std::thread::id main_thread);
    ~IpcReply();
    IpcReply(const IpcReply&) = delete;
    IpcReply& operator=(const IpcReply&) = delete;

    // Any thread.
    void answer(int status, std::string body);
    void drop();

private:
    struct Finish;
    void send(std::optional<std::pair<int, std::string>> answer);

    std::atomic<bool> finished_{false};
    GObjectPtr<WebKitURISchemeRequest> request_;
    std::string allow_origin_;
    std::thread::id main_thread_;
};

}  // namespace mv::gtk
