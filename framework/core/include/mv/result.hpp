/*
 * The primary template keeps either T at index 0 or E at index 1 in one variant, and the
 * constructor that is called picks the alternative. The void specialization keeps only an error
 * and a flag. Accessors assert the expected state; callers test has_value() or the bool conversion
 * first.
 */
#pragma once

// A value or an error, shaped like std::expected so it can become an alias
// once the toolchain offers it. Parsers, checks and platform calls return it;
// none of them throws.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace mv {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

// The usual way to fail: the string becomes the error of any Result whose E can be built from
// std::string.
inline Unexpected<std::string> error(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Implicit, so a function can simply return its value; in_place_index keeps the two
    // alternatives apart even where T and E are one type, as in Result<std::string>.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Result(Unexpected<G> e) : state_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Precondition: has_value(); the assert checks it only in builds without NDEBUG.
    T& value() & { assert(has_value()); return std::get<0>(state_); }
    const T& value() const& { assert(has_value()); return std::get<0>(state_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { assert(!has_value()); return std::get<1>(state_); }

    template <class U>
    T value_or(U&& fallback) const& {
        // Returns a copy either way; the fallback is converted to T only when it is used.
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // A default-built Result<void> is a success.
    Result() = default;
    template <class G>
    Result(Unexpected<G> e) : error_(E(std::move(e.error))), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { assert(failed_); return error_; }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace mv
