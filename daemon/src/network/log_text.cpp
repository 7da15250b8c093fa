/*
 * Turns a nanosecond duration into short log text: duration_text picks the unit and splits off the
 * remainder, and decimal writes both as one decimal number.
 */
#include "network/log_text.hpp"

#include <fmt/format.h>

namespace halvane::daemon {
namespace {

// `whole` followed by the fraction `part`/`unit` in decimal, without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t part, std::uint64_t unit, std::string_view suffix) {
  std::string text = std::to_string(whole);
  if (part != 0) {
    std::string fraction;
    // 2001ms has part 1'000'000 of unit 1'000'000'000: the digits 0, 0, 1 are written, then part
    // is 0 and the loop ends before the trailing zeros.
    for (std::uint64_t digit = unit / 10; digit > 0 && part > 0; digit /= 10) {
      fraction += static_cast<char>('0' + part / digit);
      part %= digit;
    }
    text += '.';
    text += fraction;
  }
  text += suffix;
  return text;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration becomes 0; the unsigned cast would turn it into a huge number.
  const auto nanos = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  constexpr std::uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;
  if (nanos >= kSecond) return decimal(nanos / kSecond, nanos % kSecond, kSecond, "s");
  if (nanos >= kMilli) return decimal(nanos / kMilli, nanos % kMilli, kMilli, "ms");
  if (nanos >= kMicro) return decimal(nanos / kMicro, nanos % kMicro, kMicro, "µs");
  return decimal(nanos, 0, 1, "ns");
}


}  // namespace halvane::daemon
