#pragma once

// What the tree uses of C++23's standard library and libc++ 16 (the fuzz build's standard library,
// the newest that clang 16 on Debian 12 has) does not have yet: std::move_only_function and
// std::from_chars for a double. The fuzz build includes this header ahead of every C++ source
// (libfuzzer.cmake), so the program's code is fuzzed as it is written; each piece steps aside as
// soon as the library has its own.

#include <charconv>
#include <functional>

#if defined(_LIBCPP_VERSION) && !defined(__cpp_lib_move_only_function)

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace std {

template <class Signature>
class move_only_function;

// The forms the tree uses: a plain call signature, no cv-, reference or noexcept qualifier.
template <class R, class... Args>
class move_only_function<R(Args...)> {
  public:
    using result_type = R;

    move_only_function() noexcept = default;
    move_only_function(nullptr_t) noexcept {}

    template <class F>
    requires(!is_same_v<remove_cvref_t<F>, move_only_function> &&
             !is_same_v<remove_cvref_t<F>, nullptr_t> && is_constructible_v<decay_t<F>, F> &&
             is_invocable_r_v<R, decay_t<F>&, Args...>) move_only_function(F&& callable) {
        using Stored = decay_t<F>;
        if constexpr (is_pointer_v<Stored> || is_member_pointer_v<Stored>) {
            if (callable == nullptr) {
                return;
            }
        }
        held_ = make_unique<Held<Stored>>(std::forward<F>(callable));
    }

    move_only_function(move_only_function&&) noexcept = default;
    move_only_function& operator=(move_only_function&&) noexcept = default;
    move_only_function(const move_only_function&) = delete;
    move_only_function& operator=(const move_only_function&) = delete;
    ~move_only_function() = default;

    move_only_function& operator=(nullptr_t) noexcept {
        held_.reset();
        return *this;
    }

    template <class F>
    requires(!is_same_v<remove_cvref_t<F>, move_only_function> &&
             !is_same_v<remove_cvref_t<F>, nullptr_t>) move_only_function&
    operator=(F&& callable) {
        move_only_function(std::forward<F>(callable)).swap(*this);
        return *this;
    }

    explicit operator bool() const noexcept { return held_ != nullptr; }

    R operator()(Args... args) { return held_->call(std::forward<Args>(args)...); }

    void swap(move_only_function& other) noexcept { held_.swap(other.held_); }
    friend void swap(move_only_function& a, move_only_function& b) noexcept { a.swap(b); }
    friend bool operator==(const move_only_function& f, nullptr_t) noexcept { return !f; }

  private:
    struct Callable {
        virtual ~Callable() = default;
        virtual R call(Args&&... args) = 0;
    };

    template <class F>
    struct Held final : Callable {
        template <class G>
        explicit Held(G&& given) : callable(std::forward<G>(given)) {}
        R call(Args&&... args) override {
            if constexpr (is_void_v<R>) {
                std::invoke(callable, std::forward<Args>(args)...);
            } else {
                return std::invoke(callable, std::forward<Args>(args)...);
            }
        }
        F callable;
    };

    unique_ptr<Callable> held_;
};

}  // namespace std

#endif

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

// The decimal form of chars_format::general (the only one the tree reads): an optional "-",
// digits with an optional fraction, an optional exponent; the nearest double, read by strtod_l in
// the C locale (correctly rounded, as from_chars is). A text that rounds to zero or beyond the
// largest double is out of range and leaves `value` as it was; so does a text that is no number.
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    const auto digits = [last](const char* at) {
        while (at != last && *at >= '0' && *at <= '9') {
            ++at;
        }
        return at;
    };
    const char* at = first;
    if (at != last && *at == '-') {
        ++at;
    }
    const char* const integer = at;
    at = digits(at);
    bool any_digit = at != integer;
    if (at != last && *at == '.') {
        const char* const fraction = at + 1;
        const char* const fraction_end = digits(fraction);
        if (any_digit || fraction_end != fraction) {
            any_digit = true;
            at = fraction_end;
        }
    }
    if (!any_digit) {
        return {first, errc::invalid_argument};
    }
    if (at != last && (*at == 'e' || *at == 'E')) {
        const char* exponent = at + 1;
        if (exponent != last && (*exponent == '+' || *exponent == '-')) {
            ++exponent;
        }
        if (const char* const exponent_end = digits(exponent); exponent_end != exponent) {
            at = exponent_end;
        }
    }
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const string text(first, at);
    errno = 0;
    const double read = ::strtod_l(text.c_str(), nullptr, c_locale);
    if (errno == ERANGE && (read == 0.0 || std::fabs(read) == HUGE_VAL)) {
        return {at, errc::result_out_of_range};
    }
    value = read;
    return {at, errc{}};
}

}  // namespace std

#endif
