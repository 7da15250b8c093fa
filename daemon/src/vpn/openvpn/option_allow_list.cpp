/*
 * Lets a configuration option through only when its name stands in a fixed table and it is written
 * in the form the table gives for it; a name that is not there is refused. check_allowed_option
 * looks the name up, has check_form judge the parameters and the inline block, and then searches
 * the words, and those blocks that OpenVPN prints, for the texts by which output.cpp reads
 * OpenVPN's output. The options of a <connection> block take the same path by recursion. The first
 * failure ends the check, and its message carries the option's name and line number.
 */
#include "vpn/openvpn/option_allow_list.hpp"

#include "vpn/openvpn/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>

namespace halvane::daemon {
namespace {

// How an allowed option may be given.
enum class Form {
  Words,           // parameters as written, not an inline block
  WordsOrBlock,    // either
  Block,           // only as an inline block: in words it would name a file to read
  BareOrBlock,     // without a parameter, or as an inline block: a parameter names a file
  Bare,            // without a parameter: a parameter names a file
  ScriptSecurity,  // at most level 1: OpenVPN's own use of the system's tools
  WinSys,          // "env": the system folder that Windows names
  HttpProxy,       // without a credentials file ("auto", "auto-nct" and "stdin" read none)
  SocksProxy,      // without a credentials file ("stdin" reads none)
  Setenv,          // a name and at most one value
};

// Built on the first call and shared from then on; the keys view string literals, so they stay
// valid while the program runs. Names compare exactly, case included: "Remote" finds no entry and
// is refused. A new entry needs the Form that fits what OpenVPN does with its parameters: Words
// accepts them whatever they say, apart from the output texts, so an option whose parameter can
// name a file or a program needs a narrower one.
const std::map<std::string_view, Form, std::less<>>& allow_list() {
  static const std::map<std::string_view, Form, std::less<>> kOptions = {
      // Client mode, servers and connecting.
      {"client", Form::Words},
      {"tls-client", Form::Words},
      {"pull", Form::Words},
      {"remote", Form::Words},
      {"remote-random", Form::Words},
      {"remote-random-hostname", Form::Words},
      {"proto", Form::Words},
      {"proto-force", Form::Words},
      {"port", Form::Words},
      {"rport", Form::Words},
      {"lport", Form::Words},
      {"local", Form::Words},
      {"bind", Form::Words},
      {"nobind", Form::Words},
      {"float", Form::Words},
      {"resolv-retry", Form::Words},
      {"connect-retry", Form::Words},
      {"connect-retry-max", Form::Words},
      {"connect-timeout", Form::Words},
      {"server-poll-timeout", Form::Words},
      {"explicit-exit-notify", Form::Words},
      {"connection", Form::Block},
      {"http-proxy", Form::HttpProxy},
      {"http-proxy-option", Form::Words},
      {"http-proxy-user-pass", Form::Block},
      {"socks-proxy", Form::SocksProxy},
      {"socks-proxy-retry", Form::Words},
      // The tunnel device, addresses, routes and DNS.
      {"dev", Form::Words},
      {"dev-type", Form::Words},
      {"windows-driver", Form::Words},
      {"disable-dco", Form::Words},
      {"topology", Form::Words},
      {"ifconfig", Form::Words},
      {"ifconfig-ipv6", Form::Words},
      {"ifconfig-noexec", Form::Words},
      {"ifconfig-nowarn", Form::Words},
      {"tun-ipv6", Form::Words},
      {"route", Form::Words},
      {"route-ipv6", Form::Words},
      {"route-gateway", Form::Words},
      {"route-ipv6-gateway", Form::Words},
      {"route-metric", Form::Words},
      {"route-delay", Form::Words},
      {"route-method", Form::Words},
      {"route-noexec", Form::Words},
      {"route-nopull", Form::Words},
      {"redirect-gateway", Form::Words},
      {"redirect-private", Form::Words},
      {"block-ipv6", Form::Words},
      {"block-outside-dns", Form::Words},
      {"allow-pull-fqdn", Form::Words},
      {"allow-recursive-routing", Form::Words},
      {"client-nat", Form::Words},
      {"pull-filter", Form::Words},
      {"dhcp-option", Form::Words},
      {"dns", Form::Words},
      {"ip-win32", Form::Words},
      {"tap-sleep", Form::Words},
      {"register-dns", Form::Words},
      {"dhcp-renew", Form::Words},
      {"dhcp-release", Form::Words},
      {"dhcp-pre-release", Form::Words},
      {"win-sys", Form::WinSys},
      // Packet sizes, buffers and timers.
      {"tun-mtu", Form::Words},
      {"tun-mtu-extra", Form::Words},
      {"tun-mtu-max", Form::Words},
      {"link-mtu", Form::Words},
      {"max-packet-size", Form::Words},
      {"mtu-disc", Form::Words},
      {"mtu-test", Form::Words},
      {"fragment", Form::Words},
      {"mssfix", Form::Words},
      {"sndbuf", Form::Words},
      {"rcvbuf", Form::Words},
      {"socket-flags", Form::Words},
      {"fast-io", Form::Words},
      {"passtos", Form::Words},
      {"shaper", Form::Words},
      {"keepalive", Form::Words},
      {"ping", Form::Words},
      {"ping-exit", Form::Words},
      {"ping-restart", Form::Words},
      {"ping-timer-rem", Form::Words},
      {"inactive", Form::Words},
      {"session-timeout", Form::Words},
      {"persist-tun", Form::Words},
      {"persist-key", Form::Words},
      {"persist-local-ip", Form::Words},
      {"persist-remote-ip", Form::Words},
      {"remap-usr1", Form::Words},
      // Credentials.
      {"auth-user-pass", Form::BareOrBlock},
      {"auth-retry", Form::Words},
      {"auth-nocache", Form::Words},
      {"askpass", Form::Bare},
      {"push-peer-info", Form::Words},
      // Keys, certificates and the peer's identity.
      {"ca", Form::Block},
      {"cert", Form::Block},
      {"key", Form::Block},
      {"extra-certs", Form::Block},
      {"pkcs12", Form::Block},
      {"crl-verify", Form::Block},
      {"secret", Form::Block},
      {"tls-auth", Form::Block},
      {"tls-crypt", Form::Block},
      {"tls-crypt-v2", Form::Block},
      {"key-direction", Form::Words},
      {"peer-fingerprint", Form::WordsOrBlock},
      {"verify-hash", Form::Words},
      {"verify-x509-name", Form::Words},
      {"remote-cert-tls", Form::Words},
      {"remote-cert-ku", Form::Words},
      {"remote-cert-eku", Form::Words},
      {"ns-cert-type", Form::Words},
      {"x509-username-field", Form::Words},
      {"x509-track", Form::Words},
      // Ciphers and the TLS session.
      {"cipher", Form::Words},
      {"data-ciphers", Form::Words},
      {"data-ciphers-fallback", Form::Words},
      {"ncp-ciphers", Form::Words},
      {"auth", Form::Words},
      {"tls-version-min", Form::Words},
      {"tls-version-max", Form::Words},
      {"tls-cipher", Form::Words},
      {"tls-ciphersuites", Form::Words},
      {"tls-groups", Form::Words},
      {"ecdh-curve", Form::Words},
      {"tls-cert-profile", Form::Words},
      {"tls-timeout", Form::Words},
      {"tls-exit", Form::Words},
      {"single-session", Form::Words},
      {"reneg-sec", Form::Words},
      {"reneg-bytes", Form::Words},
      {"reneg-pkts", Form::Words},
      {"hand-window", Form::Words},
      {"tran-window", Form::Words},
      {"replay-window", Form::Words},
      {"no-replay", Form::Words},
      {"mute-replay-warnings", Form::Words},
      {"keying-material-exporter", Form::Words},
      // Compression.
      {"compress", Form::Words},
      {"comp-lzo", Form::Words},
      {"comp-noadapt", Form::Words},
      {"allow-compression", Form::Words},
      // Output, environment and option handling.
      {"verb", Form::Words},
      {"mute", Form::Words},
      {"suppress-timestamps", Form::Words},
      {"machine-readable-output", Form::Words},
      {"status-version", Form::Words},
      {"disable-occ", Form::Words},
      {"script-security", Form::ScriptSecurity},
      {"setenv", Form::Setenv},
      {"setenv-safe", Form::Words},
      {"ignore-unknown-option", Form::Words},
  };
  return kOptions;
}

// The inline blocks whose text OpenVPN prints: a malformed fingerprint in its
// options error, the CRL in "CRL: loaded N CRLs from file <text>", and from
// "verb 4" the proxy credentials among the options.
bool block_is_printed(std::string_view name) {
  // Only these blocks are searched for output texts; the text of a "ca" or "key" block is not. An
  // option added to the table whose block OpenVPN prints must be named here too, or a line in that
  // block could be read as OpenVPN's own report.
  return name == "peer-fingerprint" || name == "crl-verify" || name == "http-proxy-user-pass";
}

Status refuse(const ConfigLine& option, std::string_view why) {
  return fail(fmt::format("Config refused: \"{}\" on line {} {}", option.words.front(), option.number, why));
}

// The parameter at `index` (after the name) is absent or one of `allowed`.
bool parameter_absent_or(const ConfigLine& option, std::size_t index, std::initializer_list<std::string_view> allowed) {
  // The index counts the name as 0, so 1 is the first parameter and 3 the third. An absent
  // parameter counts as a match; a caller that requires one has to test the parameter count
  // itself. The comparison is exact, so "ENV" does not match "env".
  if (option.words.size() <= index) return true;
  return std::find(allowed.begin(), allowed.end(), option.words[index]) != allowed.end();
}

Status check_form(const ConfigLine& option, Form form) {
  const bool inline_block = option.block.has_value();
  // Relies on the name being in `words`: with an empty list the unsigned subtraction would wrap
  // round to a huge count. "remote host 1194" has three words and so two parameters.
  const std::size_t parameters = option.words.size() - 1;
  const std::string& name = option.words.front();
  // Each case returns its own verdict and there is no default. A new Form needs a case here, since
  // leaving the switch accepts the option.
  switch (form) {
    case Form::Words:
      if (inline_block) return refuse(option, "cannot be an inline block");
      return {};
    // Neither way of writing it is refused here; the search for output texts in
    // check_allowed_option still covers both the words and the block.
    case Form::WordsOrBlock:
      return {};
    case Form::Block:
      if (!inline_block) return refuse(option, fmt::format("must be given inline as a <{}> block", name));
      return {};
    case Form::BareOrBlock:
      // A parameter counts against the option only when there is no block: "auth-user-pass" passes
      // alone or with its block, while "auth-user-pass login.txt" is refused.
      if (!inline_block && parameters > 0) {
        return refuse(option, fmt::format("may not name a file; give it bare or as an inline <{}> block", name));
      }
      return {};
    case Form::Bare:
      // Stricter than BareOrBlock, as a block is refused as well: of all ways to write "askpass",
      // only the single word passes.
      if (inline_block || parameters > 0) return refuse(option, "may not name a file; give it bare");
      return {};
    case Form::ScriptSecurity:
      // The count is tested apart because parameter_absent_or accepts a missing parameter, and a
      // bare "script-security" states no level. "script-security 1" passes; "script-security 2" is
      // refused.
      if (inline_block || parameters == 0 || !parameter_absent_or(option, 1, {"0", "1"})) {
        return refuse(option, "would let OpenVPN run scripts");
      }
      return {};
    case Form::WinSys:
      // As with the script level, the parameter has to be there: "win-sys env" passes, while a
      // bare "win-sys" or one followed by a folder path is refused.
      if (inline_block || parameters == 0 || !parameter_absent_or(option, 1, {"env"})) {
        return refuse(option, "would make OpenVPN run system tools from another folder");
      }
      return {};
    case Form::HttpProxy:
      // Words 1 and 2 are the proxy's host and port, and word 3 is where OpenVPN expects either a
      // keyword or the path of a credentials file. "http-proxy host 8080" and "http-proxy host
      // 8080 auto" pass, while "http-proxy host 8080 login.txt" is refused. An authentication
      // method after the keyword is word 4 and is not looked at here.
      if (inline_block || !parameter_absent_or(option, 3, {"auto", "auto-nct", "stdin"})) {
        return refuse(option, "may not name a credentials file; give them in an inline <http-proxy-user-pass> block");
      }
      return {};
    case Form::SocksProxy:
      // The credentials file has the same position as for "http-proxy", but "stdin" is the only
      // keyword accepted here: "auto" in that place would be taken as a file name.
      if (inline_block || !parameter_absent_or(option, 3, {"stdin"})) {
        return refuse(option, "may not name a credentials file");
      }
      return {};
    case Form::Setenv:
      // "setenv NAME" and "setenv NAME value" have one and two parameters and pass; "setenv NAME
      // one two" has three and is refused.
      if (inline_block || parameters == 0 || parameters > 2) {
        return refuse(option, "takes a name and at most one value");
      }
      return {};
  }
  return {};
}

}  // namespace

Status check_allowed_option(const ConfigLine& option) {
  const auto& options = allow_list();
  const auto rule = options.find(option.words.front());
  if (rule == options.end()) return refuse(option, "is not an OpenVPN option the daemon allows");
  // The form is judged before the texts are searched, so an option that fails both is refused for
  // its form.
  if (auto checked = check_form(option, rule->second); !checked) return checked;
  const bool printed_block = option.block && block_is_printed(option.words.front());
  // The words of every option are searched, whatever its form, because OpenVPN may print a host or
  // device name in a line of its own. A device called "tun-auth_failed" is refused: printed in a
  // log line, it would be read as a failed login.
  if (std::ranges::any_of(option.words, holds_output_marker) ||
      (printed_block && holds_output_marker(*option.block))) {
    return refuse(option, "holds a text that the daemon reads from OpenVPN's output as OpenVPN's own");
  }
  // The options inside the block face the same table and forms as those outside it, so wrapping an
  // option in <connection> gains it nothing. For an option without inner ones the loop does not
  // run, which ends the recursion.
  for (const ConfigLine& inner : option.connection) {
    if (auto checked = check_allowed_option(inner); !checked) return checked;
  }
  return {};
}

}  // namespace halvane::daemon
