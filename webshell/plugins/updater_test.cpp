/*
 * Tests the signature check, the version comparison and the path from check to install against a
 * local HTTP server. Signer creates real Ed25519 keys and writes minisign files with them, so the
 * verifying code runs on genuine signatures. The fixture's server answers from reply strings that
 * a test sets under a mutex, usually through `offer`, before it makes the request. Tests build an
 * Updater directly, except the shutdown test, which goes through the plugin and a runtime. The
 * installer is a shell script, so its arguments and exit code can be observed.
 */
#include "webshell/plugins/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <thread>

#include "base/fs.hpp"
#include "webshell/plugins/minisign.hpp"
#include "webshell/plugins/support.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::updater {
namespace {

using plugins::TestHttpServer;

std::string base64(std::string_view bytes) {
  // Base64 turns each started group of 3 bytes into 4 characters, so 10 bytes need 16.
  // EVP_EncodeBlock also writes a terminating zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

// A minisign key pair made with OpenSSL, signing as the release process does.
class Signer {
 public:
  // A minisign key id is 8 bytes long, so a replacement for the default must have 8 characters
  // too.
  explicit Signer(std::string key_id = "12345678") : key_id_(std::move(key_id)) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
  }
  ~Signer() { EVP_PKEY_free(key_); }

  std::string public_key_setting() const {
    // A raw Ed25519 public key is 32 bytes.
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
    // The inner Base64 covers 42 bytes: the algorithm "Ed", the 8 bytes of key id and the 32 of
    // the key. The outer one wraps the whole key file, comment line included.
    return base64("untrusted comment: minisign public key\n" + base64("Ed" + key_id_ + raw) + "\n");
  }

  // The signature file in Base64; `prehashed` signs the BLAKE2b-512 hash ("ED").
  std::string signature(std::string_view data, bool prehashed = true,
                        std::string comment = "timestamp:1") const {
    std::string message(data);
    if (prehashed) {
      // BLAKE2b-512 gives 64 bytes. In this mode the hash is signed in place of the package.
      unsigned char digest[64];
      unsigned int length = 0;
      EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(digest), length);
    }
    std::string signature = sign(message);
    // The second signature covers the first one together with the trusted comment, so neither can
    // be exchanged without breaking it.
    std::string global = sign(signature + comment);
    // "ED" and "Ed" tell the verifier whether the hash or the data itself was signed; the key id
    // names the key to check against.
    return base64("untrusted comment: signature\n" + base64((prehashed ? "ED" : "Ed") + key_id_ + signature) +
                  "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
  }

  std::string sign(std::string_view message) const {
    std::string out(64, '\0');
    std::size_t length = out.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally. OpenSSL offers only the one-shot
    // EVP_DigestSign for it, not a series of updates.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return out;
  }

 private:
  std::string key_id_;
  EVP_PKEY* key_ = nullptr;
};

TEST(Minisign, VerifiesOnlyAnUntouchedPackageSignedByTheConfiguredKey) {
  Signer signer, other("87654321");
  std::string package = "package bytes";
  std::string good = signer.signature(package);
  std::string tampered_comment = *minisign::decode_base64(good);
  // The replacement has the same length and leaves the rest of the file alone, so only the
  // signature over the comment can reveal it.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  // Each row varies one thing against the first, so a failure points at the check concerned.
  // `name` is printed with it.
  struct Case {
    std::string name, key, signature, data;
    bool ok;
  } cases[] = {
      {"prehashed", signer.public_key_setting(), good, package, true},
      {"plain", signer.public_key_setting(), signer.signature(package, false), package, true},
      {"signature file as text", signer.public_key_setting(), *minisign::decode_base64(good), package, true},
      {"changed package", signer.public_key_setting(), good, package + "!", false},
      {"other key", other.public_key_setting(), good, package, false},
      {"changed trusted comment", signer.public_key_setting(), tampered_comment, package, false},
      {"no key configured", "", good, package, false},
      {"not a signature", signer.public_key_setting(), base64("nonsense"), package, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(minisign::verify(c.key, c.signature, c.data).has_value(), c.ok) << c.name;
}

TEST(Updater, ComparesSemanticVersions) {
  EXPECT_TRUE(is_newer("2.0.15", "2.0.16"));
  EXPECT_TRUE(is_newer("2.0.15", "2.1.0"));
  // Equal numbers: the release follows its own pre-release.
  EXPECT_TRUE(is_newer("2.0.15-beta", "2.0.15"));
  EXPECT_FALSE(is_newer("2.0.15", "2.0.15"));
  // As text "9" sorts after "16", so this row fails if versions are compared as strings.
  EXPECT_FALSE(is_newer("2.0.15", "2.0.9"));
  // A version that cannot be parsed is not offered.
  EXPECT_FALSE(is_newer("2.0.15", "garbage"));
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest()
      : server([this](const TestHttpServer::Request& request) {
          // Handled before the mutex is taken, so a stalled request does not block the test or
          // other requests at the lock.
          if (request.target() == "/stall") {
            // A promise gives out its future only once, so a test may send a single request to
            // "/stall".
            stall_release.get_future().wait();
            return TestHttpServer::response(204, "");
          }
          // The server's handler and the test's own thread share the reply strings.
          std::lock_guard lock(mutex);
          if (request.target().starts_with("/releases/")) return release_reply;
          if (request.target() == "/package") return package_reply;
          if (request.target() == "/moved") return moved_reply;
          return TestHttpServer::response(404, "");
        }) {
    // With a proxy set in the environment, requests to the local server could be sent there
    // instead.
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) sandbox.unset_env(proxy);
  }

  // Sets release and package together under one lock, so no request sees a new release with an old
  // package. The signature is passed separately, which lets a test offer one that does not match.
  void offer(std::string version, std::string package, std::string signature) {
    std::lock_guard lock(mutex);
    Json release{
        {"version", version},
        {"notes", "Fixes"},
        {"platforms", {{"windows-x86_64", {{"url", server.url("/package")}, {"signature", signature}}}}}};
    release_reply = TestHttpServer::response(200, release.dump());
    package_reply = TestHttpServer::response(200, std::move(package));
  }

  // The current version is 2.0.15 throughout, so an offer of 2.0.16 is newer. The endpoint uses
  // all three placeholders, and the added header shows whether custom headers reach the server.
  Result<Updater> updater(std::string pubkey, std::vector<std::string> installer_args = {"/S"}) {
    UpdaterBuilder builder(
        Config{{server.url("/releases/{{target}}/{{arch}}/{{current_version}}")}, pubkey, installer_args},
        "2.0.15", sandbox.root() / "updates");
    if (auto added = builder.header("X-Update-Channel", "BETA"); !added)
      return std::unexpected(added.error());
    return builder.build();
  }

  testing::Sandbox sandbox;
  Signer signer;
  std::mutex mutex;
  // Until a test calls `offer`, the endpoint reports that there is no update.
  std::string release_reply = TestHttpServer::response(204, "");
  std::string package_reply;
  std::string moved_reply;
  // "/stall" answers only once this is set.
  std::promise<void> stall_release;
  // Declared last so that it is built after the mutex, the replies and the promise its handler
  // uses, and is destroyed before them.
  TestHttpServer server;
};

TEST_F(UpdaterTest, ChecksWithTheChannelHeaderAndDownloadsAVerifiedPackageWithProgress) {
  // Large enough that the package may arrive in several chunks, which is why the progress is
  // summed below and not compared per call.
  std::string package(100000, 'x');
  offer("2.0.16", package, signer.signature(package));
  auto update = updater(signer.public_key_setting())->check();
  ASSERT_TRUE(update && *update) << (update ? "" : update.error().to_string());
  EXPECT_EQ((*update)->release().version, "2.0.16");
  EXPECT_EQ((*update)->release().notes, "Fixes");
  auto first = server.requests().at(0);
  // Shows the filled-in template: target, architecture and running version.
  EXPECT_TRUE(first.target() == "/releases/windows/x86_64/2.0.15");
  EXPECT_EQ(first.header("x-update-channel"), "BETA");

  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  auto downloaded = (*update)->download([&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
    received += chunk;
    total = length;
  });
  ASSERT_TRUE(downloaded) << downloaded.error().to_string();
  EXPECT_EQ(*downloaded, package);
  EXPECT_EQ(received, package.size());
  // The total comes from the announced length and must match what was received.
  EXPECT_EQ(total, package.size());
  // The last request is the download, so the header goes along with it and not just with the
  // check.
  EXPECT_EQ(server.requests().back().header("x-update-channel"), "BETA");
}

// The program's end: the runtime's shutdown ends a check still waiting for an endpoint that does
// not answer, instead of waiting with it.
TEST_F(UpdaterTest, TheRuntimesShutdownEndsACheckStillWaiting) {
  auto context = plugins::test_context();
  // The settings take the same route as in the application: from the context into the plugin, then
  // out through updater_builder.
  context.plugin_settings = Json{{"updater", {{"endpoints", {server.url("/stall")}}}}};
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin());
  plugins::TestApp app(std::move(list), context);
  std::promise<Result<std::optional<Update>>> outcome;
  auto checked = outcome.get_future();
  // The closure uses `outcome` and `app` by reference; the test waits for the result at its end,
  // before they go away.
  plugins::run_blocking(app.app(), [&] { outcome.set_value(updater_builder(app.app())->build()->check()); });
  // Waits up to 3000 times 10 ms, about 30 seconds, for the request to arrive. A shutdown before
  // that would not test a check that is waiting.
  for (int wait = 0; wait < 3000 && server.requests().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(server.requests().empty()) << "the check never reached the endpoint";
  // Runs on a thread of its own so that the test can give up waiting after 30 seconds.
  auto ended = std::async(std::launch::async, [&] { app.runtime.shutdown(); });
  const bool done = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Comes before the expectations and whatever the outcome, because the server's handler is still
  // waiting. If the shutdown did hang on the check, this lets both finish, and the test fails
  // instead of blocking.
  stall_release.set_value();
  EXPECT_TRUE(done) << "the runtime's shutdown waited for the check";
  // An error is expected: had the check received the late 204, it would have succeeded with no
  // update.
  EXPECT_FALSE(checked.get());
}

TEST_F(UpdaterTest, OffersNothingOldAndRefusesBadPackagesHeadersAndStatuses) {
  EXPECT_EQ(*updater(signer.public_key_setting())->check(), std::nullopt) << "204: no update";
  offer("2.0.15", "pkg", signer.signature("pkg"));
  EXPECT_EQ(*updater(signer.public_key_setting())->check(), std::nullopt) << "not newer";

  // The signature is genuine but belongs to other bytes. The check does not look at it, so the
  // update is still offered and the refusal comes from the download.
  offer("2.0.16", "pkg", signer.signature("other"));
  auto update = updater(signer.public_key_setting())->check();
  ASSERT_TRUE(update && *update);
  EXPECT_FALSE((*update)->download({})) << "the signature does not match";
  // A missing key does not stop the check either; verification is where it counts.
  auto unkeyed = updater("")->check();
  EXPECT_FALSE((**unkeyed).download({})) << "no key: nothing is accepted";

  {
    std::lock_guard lock(mutex);
    // The update found earlier is used again with a changed reply, so this failure comes from the
    // download's status alone.
    package_reply = TestHttpServer::response(404, "");
  }
  auto missing = (*update)->download({});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Download request failed with status: 404");

  UpdaterBuilder builder(Config{{server.url("/")}, "", {}}, "1.0.0", sandbox.root());
  // The line feed would start a second header.
  EXPECT_FALSE(builder.header("X-Update-Channel", "BETA\nX-Other: 1"));
}

// The release JSON is not signed: its package address, the package's size and its version are
// the host's word, so each is held to what the signature or the program can vouch for.
TEST_F(UpdaterTest, TakesOnlyHttpsPackagesOfBoundedSizeWhoseSignatureNamesTheirVersion) {
  // In turn: plain http to another host, another scheme on a loopback address, a host that merely
  // begins like one, and "localhost:80" used as a user name before the real host.
  for (const std::string url :
       {"http://updates.example/package", "ftp://127.0.0.1/package", "http://127.0.0.1.example/p",
        "http://localhost:80@updates.example/package"}) {
    {
      std::lock_guard lock(mutex);
      // Has no "platforms", so address and signature are read from the top level, the form `offer`
      // does not use.
      release_reply = TestHttpServer::response(
          200, Json{{"version", "2.0.16"}, {"url", url}, {"signature", signer.signature("pkg")}}.dump());
    }
    auto refused = updater(signer.public_key_setting())->check();
    ASSERT_FALSE(refused) << url;
    // Searches for a part of the text because check wraps the endpoint's error in a message of its
    // own.
    EXPECT_THAT(refused.error().to_string(), ::testing::HasSubstr("the package's address is not https: " + url));
  }

  // `comment` is the trusted comment that gets signed along with the package. Every signature here
  // is valid, so only the version named in it decides.
  struct Case {
    const char* name;
    std::string comment;
    bool ok;
  } cases[] = {
      {"no version named", "timestamp:1\tfile:package.bin\thashed", true},
      {"its version field", "timestamp:1\tversion:2.0.16", true},
      {"its file name", "timestamp:1\tfile:Halvane_2.0.16_x64-setup.exe", true},
      {"an older file name", "timestamp:1\tfile:Halvane_2.0.12_x64-setup.exe", false},
      {"another version field beside the right file", "version:2.0.12\tfile:Halvane_2.0.16_x64-setup.exe",
       false},
      {"fields separated by a blank", "timestamp:1 version:2.0.12", false},
      {"its version after a blank", "timestamp:1  version:v2.0.16", true},
      {"an older file name with blanks", "timestamp:1\tfile:Halvane Setup 2.0.12.exe", false},
      {"a second version field", "version:2.0.16 version:2.0.12", false},
  };
  for (const auto& c : cases) {
    // The offer stays at 2.0.16 while the signed comment changes.
    offer("2.0.16", "pkg", signer.signature("pkg", true, c.comment));
    auto update = updater(signer.public_key_setting())->check();
    ASSERT_TRUE(update && *update) << c.name;
    auto downloaded = (*update)->download({});
    EXPECT_EQ(downloaded.has_value(), c.ok) << c.name;
    if (!c.ok) {
      // Makes sure the refusal is due to the version and not to a broken signature.
      EXPECT_THAT(downloaded.error().to_string(), ::testing::HasSubstr("not the offered 2.0.16")) << c.name;
    }
  }

  // Twice the limit of 1000 bytes set below, and correctly signed, so nothing but the size can
  // refuse it.
  std::string package(2000, 'p');
  offer("2.0.16", package, signer.signature(package));
  UpdaterBuilder small(Config{{server.url("/releases/x")}, signer.public_key_setting(), {}, 1000}, "2.0.15",
                       sandbox.root());
  auto update = small.build()->check();
  ASSERT_TRUE(update && *update);
  std::uint64_t reported = 0;
  auto too_large = (*update)->download([&](std::uint64_t chunk, std::optional<std::uint64_t>) { reported += chunk; });
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "The package is larger than the 1000 bytes allowed");
  EXPECT_EQ(reported, 0u) << "the announced length refuses it before any byte is kept";
}

// A redirect may lead only where a request may go: https, or plain http on this machine.
TEST_F(UpdaterTest, FollowsRedirectsOfTheCheckAndTheDownloadOnlyToAllowedAddresses) {
  // A private network address that is not loopback; the redirect to it must be refused, not
  // followed.
  const std::string away = "http://10.1.2.3/package";
  {
    std::lock_guard lock(mutex);
    release_reply = TestHttpServer::response(302, "", "Location: " + away + "\r\n");
  }
  auto refused_check = updater(signer.public_key_setting())->check();
  ASSERT_FALSE(refused_check);
  EXPECT_THAT(refused_check.error().to_string(),
              ::testing::HasSubstr("the update address is not https: " + away));

  offer("2.0.16", "pkg", signer.signature("pkg"));
  auto update = updater(signer.public_key_setting())->check();
  ASSERT_TRUE(update && *update);
  {
    std::lock_guard lock(mutex);
    package_reply = TestHttpServer::response(302, "", "Location: " + away + "\r\n");
  }
  auto refused = (*update)->download({});
  ASSERT_FALSE(refused);
  // Compared in full, since download passes the request's error on unchanged while check wraps it.
  EXPECT_EQ(refused.error().to_string(), "the update address is not https: " + away);

  {
    std::lock_guard lock(mutex);
    // "localhost" is an allowed name for plain http, so this redirect is followed.
    package_reply =
        TestHttpServer::response(302, "", "Location: " + server.url("/moved", "localhost") + "\r\n");
    moved_reply = TestHttpServer::response(200, "pkg");
  }
  auto moved = (*update)->download({});
  ASSERT_TRUE(moved) << moved.error().to_string();
  // The bytes came from "/moved" and still had to match the signature in the release.
  EXPECT_EQ(*moved, "pkg");
}

TEST_F(UpdaterTest, ForcedComparisonAndInstallerRun) {
  // Stands in for the installer: it writes its arguments to a file in the sandbox, where the test
  // can read them.
  std::string script =
      "#!/bin/sh\necho \"$@\" > \"" + (sandbox.root() / "installed").string() + "\"\nexit 0\n";
  offer("2.0.15", script, signer.signature(script));
  UpdaterBuilder builder(Config{{server.url("/releases/x")}, signer.public_key_setting(), {"/S", "/D=here"}},
                         "2.0.15", sandbox.root() / "updates");
  // Offer and running version are both 2.0.15, which is_newer would turn down.
  builder.version_comparator([](const std::string&, const Release&) { return true; });
  auto update = builder.build()->check();
  ASSERT_TRUE(update && *update) << "the comparator accepts the same version";
  auto package = (*update)->download({});
  ASSERT_TRUE(package);
  ASSERT_TRUE((*update)->install(*package));
  // Both arguments arrive in the configured order; the newline is added by echo.
  EXPECT_EQ(*fs::read_file_no_follow(sandbox.root() / "installed"), "/S /D=here\n");

  // Given to install directly, since only the handling of the exit code is at stake here.
  std::string failing = "#!/bin/sh\nexit 3\n";
  auto failed = (*update)->install(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "The installer failed with exit code 3");
}

}  // namespace
}  // namespace halvane::webshell::updater
