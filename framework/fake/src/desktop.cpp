/*
 * Records each opened link under a mutex, or fails with an error while open_url_fails is set.
 */
#include "mv/fake/desktop.hpp"

namespace mv::fake {

Result<void> FakeDesktop::open_url(const std::string& url) {
    std::lock_guard lock(opened_mutex_);
    if (open_url_fails) return error("no handler");
    opened_urls.push_back(url);
    return {};
}

}  // namespace mv::fake
