#pragma once

// HTTP GET for the updater over libcurl: the manifest into memory with a
// limit on size and time, and the archive streamed to a file descriptor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mv/result.hpp"

namespace morvane {

struct HttpAntwort {
    long status = 0;
    std::string body;
};

struct Anfrage {
    std::string url;
    std::string accept;
    // Zero: no limit on the whole request.
    std::chrono::seconds zeitlimit{0};
    // A connection that delivers no byte for this long has failed; without
    // it a stalled server could hold the download (and with it the one
    // check that may run at a time) for the rest of the run.
    std::chrono::seconds stillstand{60};
    std::uint64_t hoechstgroesse = 0;
};

// The protocols a redirect of a request to `url` may go to: only "https"
// once the request started over HTTPS, so that no redirect can drop the
// encryption; "http,https" for a plain HTTP address.
std::string weiterleitungs_protokolle(std::string_view url);

// The User-Agent of every updater request: the updater and its version.
std::string updater_kennung();

// Reads the whole answer into memory. Fails on a transport failure, the
// time limit, a stall, a body above the size limit or a non-HTTP scheme;
// any status is an answer, not a failure.
mv::Result<HttpAntwort> http_holen(const Anfrage& anfrage);

// Streams the body of a 2xx answer piece by piece to `empfangen`, which
// answers false to stop the transfer (it then fails). Fails on any status
// outside 200 to 299, a transport failure, a stall or a body above the
// size limit.
mv::Result<void> http_laden(const Anfrage& anfrage, const std::function<bool(const char*, size_t)>& empfangen);

}  // namespace morvane
