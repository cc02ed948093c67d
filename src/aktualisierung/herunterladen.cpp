#include "aktualisierung/herunterladen.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "mv/build_settings.hpp"
#include "mv/url.hpp"

namespace morvane {

namespace {

bool curl_bereit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(const char*, size_t)>* empfangen = nullptr;
    std::uint64_t gelesen = 0;
    std::uint64_t grenze = 0;
    bool nur_erfolg = false;
    bool zu_gross = false;
    bool abgelehnt = false;
    bool stillstand = false;
    std::chrono::steady_clock::duration stillstand_grenze{};
    curl_off_t zuletzt = -1;
    std::chrono::steady_clock::time_point seit = std::chrono::steady_clock::now();
};

// Called by the library at least once a second while a transfer runs. The
// library's own low-speed check averages over several seconds, so a
// connection that sent a burst and then nothing would live on; this one
// ends a transfer that has not received a byte for the whole stretch.
int fortschritt(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto jetzt = std::chrono::steady_clock::now();
    if (dlnow != t->zuletzt) {
        t->zuletzt = dlnow;
        t->seit = jetzt;
        return 0;
    }
    if (jetzt - t->seit >= t->stillstand_grenze) {
        t->stillstand = true;
        return 1;
    }
    return 0;
}

size_t schreiben(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->nur_erfolg) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // The body of a failed answer is never kept.
        if (status < 200 || status > 299) {
            t->abgelehnt = true;
            return 0;
        }
    }
    if (t->grenze && t->gelesen + n > t->grenze) {
        t->zu_gross = true;
        return 0;
    }
    t->gelesen += n;
    if (!(*t->empfangen)(data, n)) {
        t->abgelehnt = true;
        return 0;
    }
    return n;
}

mv::Result<long> ausfuehren(const Anfrage& anfrage, Transfer& t) {
    if (!curl_bereit()) return mv::error("HTTP library unavailable");
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return mv::error("HTTP library unavailable");
    t.curl = curl.get();
    t.grenze = anfrage.hoechstgroesse;

    std::unique_ptr<curl_slist, SlistFree> headers(
        curl_slist_append(nullptr, ("Accept: " + anfrage.accept).c_str()));
    const std::string agent = updater_kennung();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, anfrage.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    // Only HTTP: an address from the manifest must not make the updater read
    // local files or speak other protocols. A redirect never leaves HTTPS
    // once the request started there.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    const std::string weiter = weiterleitungs_protokolle(anfrage.url);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, weiter.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (anfrage.zeitlimit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(anfrage.zeitlimit.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    if (anfrage.stillstand.count() > 0) {
        t.stillstand_grenze = anfrage.stillstand;
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, fortschritt);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, schreiben);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (t.zu_gross) return mv::error("answer too large");
    if (t.abgelehnt) return mv::error("answer refused");
    if (t.stillstand) return mv::error("connection stalled");
    if (rc != CURLE_OK) return mv::error(std::string("transfer failed: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

std::string weiterleitungs_protokolle(std::string_view url) {
    // The scheme as the URL standard reads it (lower case, whatever the
    // address's spelling); only an address that is plainly HTTP may be
    // redirected to HTTP.
    auto parsed = mv::url::parse(url);
    return parsed && parsed->scheme() == "http" ? "http,https" : "https";
}

std::string updater_kennung() { return "morvane-updater/" + std::string(mv::build_settings::version); }

mv::Result<HttpAntwort> http_holen(const Anfrage& anfrage) {
    HttpAntwort antwort;
    std::function<bool(const char*, size_t)> sammeln = [&antwort](const char* data, size_t n) {
        antwort.body.append(data, n);
        return true;
    };
    Transfer t;
    t.empfangen = &sammeln;
    auto status = ausfuehren(anfrage, t);
    if (!status) return mv::error(status.error());
    antwort.status = *status;
    return antwort;
}

mv::Result<void> http_laden(const Anfrage& anfrage, const std::function<bool(const char*, size_t)>& empfangen) {
    Transfer t;
    t.empfangen = &empfangen;
    t.nur_erfolg = true;
    auto status = ausfuehren(anfrage, t);
    if (!status) return mv::error(status.error());
    if (*status < 200 || *status > 299) return mv::error("status " + std::to_string(*status));
    return {};
}

}  // namespace morvane
