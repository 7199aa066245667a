// Results of engine functions that can fail: a value, or the error with what a message needs
// (the error number, the drive's sense and block, the file and the system's reason).
//
// Inside the engine a failure travels in the return type and cannot be dropped silently
// ([[nodiscard]]); KAV_TRY hands it up one level in one word. The component turns it into the
// error number and texts its callers read (engine/component/Errors.h) at its boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/Status.h"

namespace kav {

struct TError {
    std::uint32_t Number = ERR_INTERNAL;  // an engine error (1-255) or a device error (ASC x 256 + ASCQ)
    std::uint8_t SenseKey = 0;            // the drive's sense key for a device error, else 0
    std::int64_t Block = -1;              // the block the failed command addressed or the sense names
    std::u16string File;                  // the file an ERR_OPENING_FILE / ERR_CREATING_FILE names
    int SystemError = 0;                  // the system's reason (an errno value), 0 when none
    // The error is about File, even an empty name: it replaces the file a message names. An
    // error passed on from a worker (which named its file itself) leaves that name.
    bool NamesFile = false;

    static TError Of(std::uint32_t number)
    {
        TError e;
        e.Number = number;
        return e;
    }
    static TError OfFile(std::uint32_t number, std::u16string file, int systemError)
    {
        TError e = Of(number);
        e.NamesFile = true;
        e.File = std::move(file);
        e.SystemError = systemError;
        return e;
    }
};

template <typename T = void>
class [[nodiscard]] TResult {
public:
    TResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    TResult(TError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& Value() & { return std::get<0>(state_); }
    const T& Value() const& { return std::get<0>(state_); }
    T&& Value() && { return std::get<0>(std::move(state_)); }
    T ValueOr(T fallback) const { return Ok() ? std::get<0>(state_) : std::move(fallback); }
    const TError& Error() const& { return std::get<1>(state_); }
    TError&& Error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, TError> state_;
};

template <>
class [[nodiscard]] TResult<void> {
public:
    TResult() = default;
    TResult(TError error) : error_(std::move(error)) {}

    bool Ok() const { return !error_.has_value(); }
    explicit operator bool() const { return Ok(); }
    const TError& Error() const& { return *error_; }
    TError&& Error() && { return *std::move(error_); }

private:
    std::optional<TError> error_;
};

// A result whose failure is dropped on purpose: the call says why next to it (a setup command
// that drives refuse by design, a best-effort unlock on the way out).
template <typename T>
constexpr void Ignore(TResult<T>&&) {}

}  // namespace kav

// Evaluates a TResult; on failure returns its error from the enclosing function (which returns
// a TResult of any kind), else yields its value (nothing for TResult<void>).
#define KAV_TRY(...)                                                    \
    ({                                                                  \
        auto kav_try_result_ = (__VA_ARGS__);                           \
        if (!kav_try_result_.Ok()) return std::move(kav_try_result_).Error(); \
        ::kav::detail::TakeValue(std::move(kav_try_result_));           \
    })

namespace kav::detail {
template <typename T>
T TakeValue(TResult<T>&& result) { return std::move(result).Value(); }
inline void TakeValue(TResult<void>&&) {}
}  // namespace kav::detail
