#pragma once
// The HTTP plugin ("http"): the page's fetch, carried out by the program so that it reaches the
// provider's backend without the web view's cross-origin rules. Every URL, redirects included,
// must lie inside the call's scope. Cookies live in one jar, sent back only where they came from
// (host, path, secure), and kept in the file ".cookies" of the application cache folder: loaded
// when the plugin starts, saved when the application exits.
//
// Operations: "fetch" {clientConfig: {method, url, headers: [[name, value]], data (bytes as numbers
// or text), connectTimeout (ms), maxRedirections}} → id; "fetch_send" {rid} → {status, statusText,
// url, headers, rid} as soon as the head has arrived; "fetch_read_body" {rid} → {data: the body's
// next bytes in Base64 (waiting for some unless it has ended), end: whether the body ends with
// them (known with the last bytes when the response announced its length)}; "fetch_cancel" {rid}.
// A fetch is forgotten when its body has been read to the end, when it is cancelled, or when it
// was not sent within a minute. The runtime's shutdown stops every exchange still running at once,
// so that none holds up the program's end; the plugin's end cancels the ones left, without waiting
// for them. The page script adds `__WEBSHELL__.fetch(input, init)`, which answers a
// standard Response whose body streams (an endless event stream included).

#include <chrono>
#include <functional>
#include <memory>

#include "webshell/plugin.hpp"

namespace halvane::webshell::http {

using Clock = std::chrono::steady_clock;

// `now` is the clock that ages fetches not sent.
std::unique_ptr<Plugin> make_plugin(std::function<Clock::time_point()> now = Clock::now);

// The error text of a URL outside the scope.
inline constexpr std::string_view kOutOfScope = "url not allowed on the configured scope: ";

}  // namespace halvane::webshell::http
