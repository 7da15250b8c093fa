#include "daemon/src/diagnostics/dsn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::diagnostics {
namespace {

// Each case names itself, so that its test can be picked with ctest -R.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct ValidCase {
  std::string name;
  std::string text;
  std::string public_key;
  std::string envelope_url;
};

class ParsesDsn : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParsesDsn, IntoKeyAndEnvelopeUrl) {
  const ValidCase& c = GetParam();
  auto dsn = parse_dsn(c.text);
  ASSERT_TRUE(dsn) << dsn.error().to_string();
  EXPECT_EQ(dsn->text, c.text);
  EXPECT_EQ(dsn->public_key, c.public_key);
  EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsesDsn,
    ::testing::Values(
        ValidCase{"BuiltInForm", "https://7c3e9a15d2f84b06a1e5c9d3b8f2047e@sentry.halvane.net/2",
                  "7c3e9a15d2f84b06a1e5c9d3b8f2047e", "https://sentry.halvane.net/api/2/envelope/"},
        ValidCase{"PlainHttpWithPort", "http://key@127.0.0.1:9000/42", "key",
                  "http://127.0.0.1:9000/api/42/envelope/"},
        ValidCase{"SecretAndPathPrefix", "https://key:secret@host/prefix/7", "key",
                  "https://host/prefix/api/7/envelope/"}),
    case_name<ValidCase>);

struct InvalidCase {
  std::string name;
  std::string text;
  std::string reason;
};

class RejectsDsn : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(RejectsDsn, NamingTheReason) {
  auto dsn = parse_dsn(GetParam().text);
  ASSERT_FALSE(dsn);
  EXPECT_EQ(dsn.error().to_string(), "invalid value for DSN: " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectsDsn,
    ::testing::Values(
        InvalidCase{"NoUserPart", "https://sentry.halvane.net/2", "missing public key"},
        InvalidCase{"EmptyUserPart", "https://@sentry.halvane.net/2", "missing public key"},
        InvalidCase{"AtSignInThePath", "https://host/k@x/2", "missing public key"},
        InvalidCase{"NoPath", "https://key@sentry.halvane.net", "missing project"},
        InvalidCase{"EmptyProject", "https://key@sentry.halvane.net/", "missing project"},
        InvalidCase{"FtpScheme", "ftp://key@sentry.halvane.net/2", "unsupported scheme \"ftp\""},
        InvalidCase{"NoScheme", "key@sentry.halvane.net/2", "missing scheme"},
        InvalidCase{"EmptyText", "", "missing scheme"},
        InvalidCase{"EmptyHost", "https://key@/2", "missing host"},
        InvalidCase{"PortAboveRange", "https://key@host:99999/2", "invalid port"},
        InvalidCase{"EmptyPort", "https://key@host:/2", "invalid port"},
        InvalidCase{"QueryAfterProject", "https://key@host/2?x=1", "unexpected query or fragment"}),
    case_name<InvalidCase>);

}  // namespace
}  // namespace halvane::diagnostics
