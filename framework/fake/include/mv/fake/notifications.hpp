#pragma once

// The fake notification server: it records every notification, and the test
// decides when a posting is taken or refused and how the user answers a
// waiting notification. Safe to drive from the test thread while the
// notifications wait on threads of their own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "mv/ports/notifications.hpp"

namespace mv::fake {

class FakeNotifications final : public NotificationsPort {
public:
    struct Posted {
        int id;                  // 1 for the first notification, then counting up
        Notification notification;
        bool followed;           // posted by post_and_wait, not by post
        bool refused;
    };

    // Test controls.
    std::optional<NotificationIdentity> identity() const;
    std::vector<Posted> posted() const;
    // Notifications whose thread waits for the user's answer.
    std::size_t waiting() const;
    // Waits until `count` notifications wait; false on time-out.
    bool wait_until_waiting(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The user's answer to a waiting notification.
    void answer(int id, NotificationResponse response);
    // Every later posting is refused.
    void set_refusing(bool refusing);
    // Every later posting stays undecided until release() takes or refuses
    // it; one made without following it (post()) fails at its deadline if it
    // is still held then.
    void hold_postings();
    void release(bool taken);
    // Waits until `count` postings are held; false on time-out.
    bool wait_until_held(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // NotificationsPort
    void set_identity(NotificationIdentity identity) override;
    Result<NotificationResponse> post_and_wait(const Notification& notification,
                                               UniqueFunction<void()> posted) override;
    Result<void> post(const Notification& notification, std::chrono::steady_clock::time_point deadline) override;

private:
    // Records the posting and answers its id, or nothing when refused or
    // still held at the deadline.
    std::optional<int> take(std::unique_lock<std::mutex>& lock, const Notification& notification, bool followed,
                            std::optional<std::chrono::steady_clock::time_point> deadline);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<NotificationIdentity> identity_;
    std::vector<Posted> posted_;
    std::map<int, std::optional<NotificationResponse>> waiting_;
    bool refusing_ = false;
    bool holding_ = false;
    std::size_t held_ = 0;
    std::optional<bool> released_;
};

}  // namespace mv::fake
