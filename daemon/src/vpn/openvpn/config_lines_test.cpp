#include "vpn/openvpn/config_lines.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

using Words = std::vector<std::vector<std::string>>;

std::string repeat(std::size_t count, char c) { return std::string(count, c); }

Words words_of(const std::vector<ConfigLine>& lines) {
  Words out;
  for (const auto& line : lines) out.push_back(line.words);
  return out;
}

TEST(OpenVpnConfigLines, ReadsWordsAsOpenVpnDoes) {
  struct Case {
    std::string text;
    Words expected;
  };
  const std::vector<Case> cases = {
      // A byte-order mark counts only before the first line.
      {"\xEF\xBB\xBFplugin x.so\n", {{"plugin", "x.so"}}},
      {"verb 3\n\xEF\xBB\xBFplugin x.so\n", {{"verb", "3"}, {"\xEF\xBB\xBFplugin", "x.so"}}},
      // An escaped blank before the first word is white space.
      {"\\ plugin x.so\n\\\tplugin y.so\n\\ script-security 2\n",
       {{"plugin", "x.so"}, {"plugin", "y.so"}, {"script-security", "2"}}},
      {"remote \"my host\" 443\r\n", {{"remote", "my host", "443"}}},
      {"ca 'C:\\dir\\ca.crt'\nca \"C:\\\\dir\\\\ca.crt\"\n", {{"ca", "C:\\dir\\ca.crt"}, {"ca", "C:\\dir\\ca.crt"}}},
      {"\"plu\"gin x\na\\ b \"\" c\nsetenv X a\\\"b\n",
       {{"plu", "gin", "x"}, {"a b", "", "c"}, {"setenv", "X", "a\"b"}}},
      // Comments start a word, escaped or not.
      {"# plugin x\n; plugin x\n  \\#plugin x\nremote h #plugin x\nremote h#x\n",
       {{"remote", "h"}, {"remote", "h#x"}}},
      {"--plugin x\n--\n", {{"plugin", "x"}, {"--"}}},
      {"setenv opt block-outside-dns\nsetenv opt\n--setenv opt --plugin x\nsetenv opt setenv opt plugin x\n"
       "SETENV opt plugin x\n",
       {{"block-outside-dns"},
        {"setenv opt"},
        {"--plugin", "x"},
        {"setenv", "opt", "plugin", "x"},
        {"SETENV", "opt", "plugin", "x"}}},
      // A NUL byte ends the line; what follows within the 256-byte buffer is lost, the rest is a line.
      {std::string("up x\0junk\nverb 3\n", 17), {{"up", "x"}, {"verb", "3"}}},
      {std::string("verb 4\0", 7) + repeat(300, ' ') + "plugin x.so\n", {{"verb", "4"}, {"plugin", "x.so"}}},
      // Words past the sixteenth are not read, an open quotation among them neither.
      {"remote a 1 udp 4 5 6 7 8 9 10 11 12 13 14 15 16 \"open\n",
       {{"remote", "a", "1", "udp", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}}},
      // The longest lines OpenVPN takes: 254 characters and a line feed, or 255 at the end.
      {"#" + repeat(253, 'x') + "\nverb 3\n#" + repeat(254, 'x'), {{"verb", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto lines = read_config_lines(c.text);
    ASSERT_TRUE(lines) << lines.error().description();
    EXPECT_EQ(words_of(*lines), c.expected);
  }
}

TEST(OpenVpnConfigLines, ReadsInlineBlocksAsOpenVpnDoes) {
  struct Case {
    std::string text;
    std::vector<ConfigLine> expected;
  };
  const std::vector<Case> cases = {
      {"client\n<ca>\nAAA\n</ca>\nverb 3\n", {{1, {"client"}}, {2, {"ca"}, "AAA\n"}, {5, {"verb", "3"}}}},
      // The block ends at the first line that starts with the closing tag, whatever follows it.
      {"--<ca>\nA\n  </ca> plugin x.so\n\"<key>\"\nB\n</key>\n", {{1, {"ca"}, "A\n"}, {4, {"key"}, "B\n"}}},
      // A block's lines are read 255 bytes at a time: a closing tag there ends it.
      {"<ca>\n" + repeat(255, 'A') + "</ca>\nplugin x.so\n", {{1, {"ca"}, repeat(255, 'A')}, {4, {"plugin", "x.so"}}}},
      {"<ca>\n" + repeat(254, 'A') + "</ca>\nplugin x.so\n</ca>\n",
       {{1, {"ca"}, repeat(254, 'A') + "</ca>\nplugin x.so\n"}}},
      {std::string("<ca>\nAB\0CD\nEF\n</ca>\n", 20), {{1, {"ca"}, "ABEF\n"}}},
      {"<connection>\nremote h 1194\n\\ proto tcp\n</connection>\n",
       {{1,
         {"connection"},
         "remote h 1194\n\\ proto tcp\n",
         {{2, {"remote", "h", "1194"}}, {3, {"proto", "tcp"}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto lines = read_config_lines(c.text);
    ASSERT_TRUE(lines) << lines.error().description();
    EXPECT_EQ(*lines, c.expected);
  }
}

TEST(OpenVpnConfigLines, RefusesLinesOpenVpnWouldNotRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {repeat(255, '#') + "\n", "Config refused: line 1 is longer than OpenVPN reads"},
      {"verb 3\n" + repeat(300, ' ') + "plugin x.so\n", "Config refused: line 2 is longer than OpenVPN reads"},
      {"plugin \"x.so\n", "Config refused: line 1 has no closing quotation"},
      {"plugin 'x.so\n", "Config refused: line 1 has no closing quotation"},
      {"pl\\ugin x.so\n", "Config refused: line 1 has a backslash that OpenVPN does not accept"},
      {"\\'plugin' x.so\n", "Config refused: line 1 has a backslash that OpenVPN does not accept"},
      {"plugin x.so\\", "Config refused: line 1 has a backslash that OpenVPN does not accept"},
      {"client\n<ca>\nAAA\n", "Config refused: <ca> on line 2 has no closing </ca>"},
      {"<connection>\nremote h\n\"open\n</connection>\n", "Config refused: line 3 has no closing quotation"},
      // Inside a <connection> block OpenVPN would cut a long line short.
      {"<connection>\n" + repeat(256, 'x') + "\n</connection>\n", "Config refused: line 2 is longer than OpenVPN reads"},
      {"<connection>\n<connection>\nremote h\n</connection>\n</connection>\n",
       "Config refused: <connection> on line 2 has no closing </connection>"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto lines = read_config_lines(text);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().description(), message);
  }
}

}  // namespace
}  // namespace halvane::daemon
