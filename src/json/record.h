// The record layer: a record type declares its JSON keys once, next to the
// struct, and every reader and writer is derived from that declaration.
//
//   template <> struct zyq::json::Record<zyq::SelfUpdateInfo> {
//     using S = zyq::SelfUpdateInfo;
//     static constexpr std::string_view name = "SelfUpdateInfo";
//     static constexpr auto fields = std::make_tuple(
//         required("available", &S::available),
//         with_default("changelog", &S::changelog),
//         optional("latest_version", &S::latest_version),
//         optional("expected_sha256", &S::expected_sha256, Flag::omit_if_none));
//   };
//
// Inside the specialisation the helpers need no namespace prefix.
// The tuple order is the declaration order: the order in which the writers emit
// the keys and the order of the elements in the array form. `name` is the one
// that failure texts use ("struct AppConfig"); records that are only written may
// leave it out.
//
// A key with a default takes the member's value in a default-constructed struct,
// so the default lives in the struct's member initialiser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zyq::json {

// Primary template; each record specialises it with `name` and `fields`.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; };

// What happens when a key is absent.
enum class Presence : std::uint8_t {
  required,   // the record fails to read ("missing field", or the length error in the array form)
  defaulted,  // the key keeps the default-constructed member value
  optional,   // std::optional member: absent and null both read as no value
};

// Per-field adjustments to the common rules; combine with `|`.
enum class Flag : std::uint8_t {
  none = 0,
  // The element is required in the array form although the key is optional
  // in the object form.
  required_in_array = 1 << 0,
  // A JSON null reads as the default value instead of failing.
  null_as_default = 1 << 1,
  // The writers leave the key out when the optional member has no value.
  omit_if_none = 1 << 2,
  // An unsigned 64-bit count of machine-word width: named "usize" in failure texts.
  usize = 1 << 3,
};

constexpr Flag operator|(Flag a, Flag b) {
  return static_cast<Flag>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr bool has_flag(Flag set, Flag flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

// One declared key of record S, stored in member M.
template <class S, class M>
struct Field {
  using Struct = S;
  using Member = M;

  std::string_view key;
  M S::*member;
  Presence presence;
  Flag flags;

  constexpr bool has(Flag flag) const { return has_flag(flags, flag); }

  // Whether the array form fails when the array ends before this element.
  constexpr bool required_in_array() const {
    return presence == Presence::required || has(Flag::required_in_array);
  }
};

template <class S, class M>
constexpr Field<S, M> required(std::string_view key, M S::*member, Flag flags = Flag::none) {
  return {key, member, Presence::required, flags};
}

template <class S, class M>
constexpr Field<S, M> with_default(std::string_view key, M S::*member, Flag flags = Flag::none) {
  return {key, member, Presence::defaulted, flags};
}

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// For std::optional members.
template <class S, class M>
constexpr Field<S, M> optional(std::string_view key, M S::*member, Flag flags = Flag::none) {
  static_assert(is_std_optional<M>, "optional keys are stored in std::optional members");
  return {key, member, Presence::optional, flags};
}

}  // namespace zyq::json
