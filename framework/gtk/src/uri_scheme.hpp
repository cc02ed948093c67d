#pragma once

// Answering requests of the backend's two custom schemes: the shell's asset
// origin and the pages' command channel.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"
#include "mv/unique_function.hpp"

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

// The percent-decoded name of a command; nothing when it has a broken
// escape, an escaped NUL byte, or bytes that are not UTF-8.
std::optional<std::string> decode_command_name(std::string_view escaped);

// Whether a channel request carries a batch of calls rather than one: its
// address is the channel's root with the query "batch" and nothing else.
bool is_batch_uri(std::string_view uri);

// What a call's answer is when it comes: a status and a JSON body, or
// nothing when the call gets no answer and ends like a failed load.
using IpcOutcome = std::optional<std::pair<int, std::string>>;

// The one answer of one channel call. The framework may answer from any
// thread, but WebKit objects belong to the main thread, so the finishing is
// carried there. The first of answer() and drop() wins; a reply destroyed
// without either gets no answer, so no page's call is left hanging.
class IpcReply {
public:
    // Takes the outcome on the main thread, exactly once.
    using Finish = UniqueFunction<void(IpcOutcome)>;

    IpcReply(Finish finish, std::thread::id main_thread);
    ~IpcReply();
    IpcReply(const IpcReply&) = delete;
    IpcReply& operator=(const IpcReply&) = delete;

    // The reply of a request that carries one call: the outcome finishes the
    // request, an answer with the caller's origin allowed to read it.
    static std::shared_ptr<IpcReply> for_request(GObjectPtr<WebKitURISchemeRequest> request, std::string allow_origin,
                                                 std::thread::id main_thread);

    // Any thread.
    void answer(int status, std::string body);
    void drop();

private:
    void send(IpcOutcome outcome);

    std::atomic<bool> finished_{false};
    Finish finish_;
    std::thread::id main_thread_;
};

// The streamed answer of a batch request: answered at once with status 200,
// its body then carries one line per call as each call completes (see
// batch_answer_line), and ends after the last. Main thread only.
class BatchAnswer {
public:
    BatchAnswer(WebKitURISchemeRequest* request, const std::string& allow_origin, std::size_t calls);
    BatchAnswer(const BatchAnswer&) = delete;
    BatchAnswer& operator=(const BatchAnswer&) = delete;

    // Writes the line of the call at `index`; the last call's line ends the
    // body.
    void write(std::size_t index, IpcOutcome outcome);

private:
    GObjectPtr<GInputStream> stream_;
    std::size_t remaining_;
};

}  // namespace mv::gtk
