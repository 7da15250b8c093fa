#pragma once
// The HTTP plugin ("http"): the page's fetch, carried out by the program so that it reaches the
// provider's backend without the web view's cross-origin rules. Every URL, redirects included,
// must lie inside the call's scope. Cookies live in one jar, sent back only where they came from
// (host, path, secure), and kept in the file ".cookies" of the application cache folder: loaded
// when the plugin starts, saved when the application exits.
//
// Operations: "fetch" {clientConfig: {method, url, headers: [[name, value]], data (bytes as numbers
// or text), connectTimeout (ms), maxRedirections}} → id; "fetch_send" {rid} → {status, statusText,
// url, headers, rid}; "fetch_read_body" {rid} → the body in Base64; "fetch_cancel" {rid}. The page
// script adds `__WEBSHELL__.fetch(input, init)`, which answers a standard Response.

#include <memory>

#include "webshell/plugin.hpp"

namespace halvane::webshell::http {

std::unique_ptr<Plugin> make_plugin();

// The error text of a URL outside the scope.
inline constexpr std::string_view kOutOfScope = "url not allowed on the configured scope: ";

}  // namespace halvane::webshell::http
