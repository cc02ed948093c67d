// libFuzzer target for answering the asset origin: the request URL as a page
// or a link could send it, served from the shell's own bundle with its
// content policy. Besides the sanitizers' checks it asserts what every
// answer must hold:
// - a path that names no file falls back to the start page, so the answer is
//   always 200 with a body, and never a file from outside the bundle;
// - the caller's origin is echoed in Access-Control-Allow-Origin;
// - exactly HTML pages carry a Content-Security-Policy header;
// - the candidate keys keep their shape and end with the start page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/kontext.hpp"
#include "mv/assets/embedded_store.hpp"
#include "mv/assets/origin.hpp"
#include "mv/assets/serve.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const std::string& header(const mv::assets::AssetResponse& r, std::string_view name, bool& found) {
    static const std::string none;
    found = false;
    for (const auto& [key, value] : r.headers) {
        if (key == name) {
            found = true;
            return value;
        }
    }
    return none;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto policy = morvane::content_policy();
    static const std::string origin(mv::assets::asset_origin);
    const auto& store = mv::assets::embedded_store();
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // The first byte chooses between a path on the asset origin (what the
    // shell's pages request) and a whole URL of any shape.
    std::string url;
    if (!input.empty() && (input.front() & 1)) url = std::string(input.substr(1));
    else url = origin + std::string(input.empty() ? input : input.substr(1));

    // The path may be empty ("//" loses its trailing and then its leading
    // slash); its keys then name no file and the start page answers.
    const std::string path = mv::assets::requested_path(url);
    const auto keys = mv::assets::candidate_keys(path);
    require(keys.size() == 4);
    for (const auto& key : keys) require(!key.empty() && key.front() == '/');
    require(keys.back() == "/index.html");

    auto response = mv::assets::serve(store, policy, url, origin);
    require(response.status == 200);
    require(!response.body.empty());
    bool found = false;
    require(header(response, "Access-Control-Allow-Origin", found) == origin && found);
    const std::string& type = header(response, "Content-Type", found);
    require(found && !type.empty());
    bool has_policy = false;
    (void)header(response, "Content-Security-Policy", has_policy);
    // Only a page of the bundle is HTML by its key; its answer is the only
    // kind that carries the policy, and every fallback is such a page.
    bool named_file = false;
    for (const auto& key : keys) {
        if (store.find(key)) {
            named_file = key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0;
            break;
        }
    }
    require(has_policy == named_file);
    return 0;
}
