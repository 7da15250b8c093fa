/*
 * Small text helpers: conversion between UTF-8 and UTF-16, handed on to the base library, and
 * ASCII-only case handling and word joining.
 */
#include "winsim/text.hpp"

#include <algorithm>

#include "base/utf16.hpp"

namespace winsim {
namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 stays intact and the result does not
// depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::u16string to_utf16(std::string_view utf8) { return halvane::utf16::from_utf8(utf8); }

std::string to_utf8(std::u16string_view utf16) { return halvane::utf16::to_utf8(utf16); }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // Empty words at the start add no space, but later ones do: "a", "", "b" gives two spaces
    // between a and b.
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace winsim
