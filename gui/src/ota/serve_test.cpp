/*
 * Checks request answers against real files in a temporary folder and a small compressed asset
 * table. The fixture gives each source its own text, so the body of an answer tells which source
 * it came from. Most tests call answer_frontend_request directly with hand-built sources and need
 * no running application. Path and link cases aim at a file that lies outside both folders.
 */
#include "ota/serve.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

// Holds the folders and the table that the tests share; `get` combines them into the sources of
// one request.
class FrontendServer : public ::testing::Test {
 protected:
  void SetUp() override {
    page_z = webshell::brotli_compress("<html>embedded</html>").value();
    logo_z = webshell::brotli_compress("embedded-logo").value();
    space_z = webshell::brotli_compress("spaced").value();
    // Keys start with "/", while request paths do not. The number is the length of the
    // uncompressed text, for example 21 for "<html>embedded</html>", and has to change with it.
    table = webshell::AssetTable({{"/index.html", page_z, 21}, {"/logo.png", logo_z, 13}, {"/a b.png", space_z, 6}});
    served = sandbox.root() / "frontend" / "2.0.1";
    resources = sandbox.root() / "install";
    std::filesystem::create_directories(served / "assets");
    std::filesystem::create_directories(resources / "_up_");
    // The same name as in the table but another body, which shows whether the served version takes
    // precedence.
    write(served / "index.html", "<html>ota</html>");
    write(served / "assets" / "app.js", "ota-js");
    // Planted beside the version's files: its manifest does not name it.
    write(served / "logo.png", "planted-logo");
    write(resources / "lang.json", "{}");
    write(resources / "_up_" / "up.txt", "up");
    // Lies one level above `resources` and two above `served`, so "../secret.txt" joined to the
    // install folder would reach it.
    write(sandbox.root() / "secret.txt", "secret");
  }
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  // `with_ota` switches the served version on, and `named` is the list of files its manifest
  // names. The default list leaves out the planted "logo.png".
  webshell::SchemeResponse get(std::string_view uri, bool with_ota = true,
                               std::set<std::string, std::less<>> named = {"index.html", "assets/app.js"}) {
    std::optional<ServedFrontend> version;
    if (with_ota) version = ServedFrontend{served, std::move(named)};
    // The policy is left empty here, so these answers carry no policy header.
    FrontendSources sources{version, &table, resources};
    return answer_frontend_request(uri, sources);
  }

  halvane::testing::Sandbox sandbox;
  // Declared before `table` and therefore destroyed after it, so the compressed bytes outlive the
  // table built from them.
  std::string page_z, logo_z, space_z;
  webshell::AssetTable table;
  std::filesystem::path served, resources;
};

// Rows with `ota` true show the precedence: "logo.png" exists in the version's folder, but its
// manifest does not name it, so the embedded one is sent. "LOGO.PNG" is a 404 because names are
// matched by case. "settings" has no extension and gets the index page, "assets/x.webp" has one
// and does not. The last four rows reach ".." or a drive in plain and in encoded form.
TEST_F(FrontendServer, AnswersTheRequestTable) {
  struct Case {
    const char* uri;
    bool ota;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"halvane-app://localhost", false, 200, "text/html", "<html>embedded</html>"},
      {"halvane-app://localhost/", true, 200, "text/html", "<html>ota</html>"},
      {"other://x/y", false, 200, "text/html", "<html>embedded</html>"},
      {"halvane-app://localhost//", false, 200, "text/html", "<html>embedded</html>"},
      {"halvane-app://localhost/index.html?x=1", false, 200, "text/html", "<html>embedded</html>"},
      {"halvane-app://localhost/?x=1#top", true, 200, "text/html", "<html>ota</html>"},
      {"halvane-app://localhost/assets/app.js", true, 200, "text/javascript", "ota-js"},
      {"halvane-app://localhost/logo.png", true, 200, "image/png", "embedded-logo"},
      {"halvane-app://localhost/LOGO.PNG", true, 404, "text/plain", "Not Found"},
      {"halvane-app://localhost/a%20b.png", false, 200, "image/png", "spaced"},
      {"halvane-app://localhost/lang.json", false, 200, "application/json", "{}"},
      {"halvane-app://localhost/up.txt", false, 200, "text/plain", "up"},
      {"halvane-app://localhost/assets/x.webp", true, 404, "text/plain", "Not Found"},
      {"halvane-app://localhost/settings", true, 200, "text/html", "<html>ota</html>"},
      {"halvane-app://localhost/settings", false, 200, "text/html", "<html>embedded</html>"},
      {"halvane-app://localhost/../secret.txt", true, 404, "text/plain", "Not Found"},
      {"halvane-app://localhost/%2e%2e/secret.txt", true, 404, "text/plain", "Not Found"},
      {"halvane-app://localhost/assets/..%5C..%5Csecret.txt", true, 404, "text/plain", "Not Found"},
      {"halvane-app://localhost/C:%5Cwindows%5Cwin.ini", true, 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    auto response = get(c.uri, c.ota);
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(response.header("content-type"), c.type) << c.uri;
    // Expected on every row, the 404 answers included.
    EXPECT_EQ(response.header("access-control-allow-origin"), "halvane-app://localhost") << c.uri;
    EXPECT_EQ(response.body, c.body) << c.uri;
  }
}

TEST_F(FrontendServer, LinksAreFollowedOnlyWhileTheyStayInsideTheFolder) {
  // The manifest list passed below names this link, so it is the link check and not the missing
  // name that has to refuse it.
  std::filesystem::create_symlink(sandbox.root() / "secret.txt", served / "assets" / "leak.js");
  // Links a whole folder: "up/secret.txt" holds no ".." and passes the text check, yet resolves
  // outside.
  std::filesystem::create_directory_symlink(sandbox.root(), served / "up");
  // The counterpart: its target lies in the same folder, so it must be served.
  std::filesystem::create_symlink(served / "assets" / "app.js", served / "alias.js");
  // Neither named by the manifest nor in the table, so this request gets as far as the install
  // folder and tests the check there.
  std::filesystem::create_symlink(sandbox.root() / "secret.txt", resources / "leak.txt");
  struct Case {
    const char* uri;
    int status;
    const char* body;
  } cases[] = {
      {"halvane-app://localhost/assets/leak.js", 404, "Not Found"},
      {"halvane-app://localhost/up/secret.txt", 404, "Not Found"},
      {"halvane-app://localhost/leak.txt", 404, "Not Found"},
      {"halvane-app://localhost/alias.js", 200, "ota-js"},
  };
  for (const auto& c : cases) {
    auto response = get(c.uri, true, {"index.html", "assets/app.js", "assets/leak.js", "up/secret.txt", "alias.js"});
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(response.body, c.body) << c.uri;
  }
}

// Covers the three ways to a page: the embedded index, the index as fallback for a route, and an
// HTML file of the served version.
TEST_F(FrontendServer, HtmlPagesCarryThePolicyWithTheirNonceAndTheScriptHashes) {
  std::string html = "<style nonce=\"" + std::string(webshell::kStyleNoncePlaceholder) + "\"></style>";
  auto html_z = webshell::brotli_compress(html).value();
  // The hashes belong to the table, but the policy lists them for pages of the served version too.
  webshell::AssetTable hashed({{"/index.html", html_z, html.size()}, {"/logo.png", logo_z, 13}},
                              {"'sha256-AAAA'", "'sha256-BBBB'"});
  write(served / "page.html", html);
  FrontendSources sources{std::nullopt, &hashed, std::nullopt,
                          "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'"};
  // The nonce is 32 lowercase hex digits; the group captures it for the comparison with the
  // header.
  std::regex nonce_in_page("<style nonce=\"([0-9a-f]{32})\"></style>");
  struct Case {
    bool ota;
    const char* uri;
  } cases[] = {{false, "halvane-app://localhost/"}, {false, "halvane-app://localhost/settings"},
               {true, "halvane-app://localhost/page.html"}};
  for (const auto& c : cases) {
    // Only `served` changes between the rows; table and policy stay the same.
    sources.served = c.ota ? std::optional(ServedFrontend{served, {"index.html", "page.html"}}) : std::nullopt;
    auto response = answer_frontend_request(c.uri, sources);
    std::smatch nonce;
    // Has to stop the test on a mismatch, since nonce[1] is used next. The match points into
    // response.body, which must stay unchanged until then.
    ASSERT_TRUE(std::regex_match(response.body, nonce, nonce_in_page)) << c.uri << " " << response.body;
    // Script hashes are appended to script-src and the nonce to style-src. The nonce expected here
    // is the one read from the page, so both places must agree.
    EXPECT_EQ(response.header("content-security-policy"),
              "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' "
              "'unsafe-inline' 'nonce-" + nonce[1].str() + "'")
        << c.uri;
  }
  // The last row left `served` set, but its list does not name "logo.png", so the table answers.
  EXPECT_EQ(answer_frontend_request("halvane-app://localhost/logo.png", sources).header("content-security-policy"), "")
      << "only pages carry the policy";
}

// Only the last dot counts ("x.tar.gz" gives "gz"), and the extension keeps its case although the
// media type ignores it. "a." has an empty extension and "dir/" has none; both end at the default
// type.
TEST(FrontendPaths, ExtensionsAndMediaTypes) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
    const char* type;
  } cases[] = {
      {"a/b.js", "js", "text/javascript"}, {"LOGO.PNG", "PNG", "image/png"}, {".hidden", std::nullopt, "application/octet-stream"},
      {"dir/", std::nullopt, "application/octet-stream"}, {"a.", "", "application/octet-stream"},
      {"x.tar.gz", "gz", "application/gzip"}, {"doc.PDF", "PDF", "application/pdf"}, {"a.mp3", "mp3", "audio/mpeg"},
      {"favicon.ico", "ico", "image/x-icon"}, {"m.mjs", "mjs", "application/javascript"}, {"x.zzz", "zzz", "application/octet-stream"}, {"font.woff2", "woff2", "font/woff2"}, {"..", std::nullopt, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
    EXPECT_EQ(media_type(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace halvane::gui
