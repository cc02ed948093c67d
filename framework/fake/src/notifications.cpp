/*
 * Records every posting under one mutex and condition variable, and lets a test refuse postings,
 * hold them and answer those that wait. post_and_wait makes a waiting slot and blocks until answer
 * fills it, while post only records and gives up at its deadline while held. take is their shared
 * path: it counts held postings, waits for release, then appends to posted_. Every change notifies
 * changed_, which the wait_until helpers check against their timeouts.
 */
#include "mv/fake/notifications.hpp"

namespace mv::fake {

std::optional<NotificationIdentity> FakeNotifications::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

std::vector<FakeNotifications::Posted> FakeNotifications::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::size_t FakeNotifications::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool FakeNotifications::wait_until_waiting(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false when the timeout passes before exactly count slots are waiting.
    return changed_.wait_for(lock, timeout, [&] { return waiting_.size() == count; });
}

bool FakeNotifications::wait_until_held(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ == count; });
}

void FakeNotifications::answer(int id, NotificationResponse response) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    // An id with no waiting slot is ignored, but waiters are still woken.
    if (it != waiting_.end()) it->second = response;
    changed_.notify_all();
}

void FakeNotifications::set_refusing(bool refusing) {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

void FakeNotifications::hold_postings() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    // Clearing released_ means only the next release decides whether held postings are taken.
    released_.reset();
}

void FakeNotifications::release(bool taken) {
    std::lock_guard lock(mutex_);
    holding_ = false;
    released_ = taken;
    changed_.notify_all();
}

void FakeNotifications::set_identity(NotificationIdentity identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

std::optional<int> FakeNotifications::take(std::unique_lock<std::mutex>& lock, const Notification& notification,
                                           bool followed, std::optional<std::chrono::steady_clock::time_point> deadline) {
    bool refused = refusing_;
    if (holding_) {
        ++held_;
        changed_.notify_all();
        // A posting with a deadline fails there, as a real one fails when the
        // server lets its time run out.
        const auto released = [&] { return !holding_; };
        // A wait without a deadline returns only with the predicate true, so in_time is then true.
        const bool in_time = deadline ? changed_.wait_until(lock, *deadline, released) : (changed_.wait(lock, released), true);
        --held_;
        // Refused if refusing was set on entry, the deadline passed, or release(false) let it go;
        // an unset released_ counts as taken.
        refused = refused || !in_time || !released_.value_or(true);
    }
    // Ids start at 1 and count refused postings too: the third posting gets 3 whatever happened to
    // the first two.
    const int id = static_cast<int>(posted_.size()) + 1;
    posted_.push_back({id, notification, followed, refused});
    changed_.notify_all();
    if (refused) return std::nullopt;
    return id;
}

Result<NotificationResponse> FakeNotifications::post_and_wait(const Notification& notification,
                                                              UniqueFunction<void()> posted) {
    std::unique_lock lock(mutex_);
    auto id = take(lock, notification, true, std::nullopt);
    if (!id) return error("the notification was refused");
    // Makes an empty slot for the id, which answer fills and which waiting() counts.
    waiting_[*id];
    changed_.notify_all();
    // The lock is let go while the posted callback runs, so it may call answer or the accessors.
    lock.unlock();
    posted();
    lock.lock();
    // Waits with no timeout; only an answer for this id ends it.
    changed_.wait(lock, [&] { return waiting_[*id].has_value(); });
    const NotificationResponse response = *waiting_[*id];
    waiting_.erase(*id);
    changed_.notify_all();
    return response;
}

Result<void> FakeNotifications::post(const Notification& notification,
                                     std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!take(lock, notification, false, deadline)) return error("the notification was refused");
    return {};
}

}  // namespace mv::fake
