/*
 * Checks the steps of loading tray texts one by one: locale to file code, choice of folder, and
 * reading a file with its fallbacks. Folders and files are created for real in a sandbox, and
 * captured log lines tell apart the problems that end in the same default labels.
 */
#include "tray/translations.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since ofstream does not. The temporary stream closes at the
// end of its statement, so the text is written out before a test reads it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TrayTranslations, LocalesMapToTheirFileCodeAndEverythingElseToEnglish) {
  struct Case {
    const char* locale;
    const char* code;
  } cases[] = {
      {"en_US", "EN"}, {"en", "EN"}, {"de", "DE"},    {"de_DE", "DE"}, {"ru_RU", "RU"}, {"fr", "FR"},
      {"es_ES", "ES"}, {"tr", "TR"}, {"pl_PL", "PL"}, {"zh_CN", "ZH"}, {"nl", "NL"},    {"el_GR", "GR"},
      {"el", "GR"},    {"it", "IT"}, {"sv_SE", "SE"}, {"sv", "SE"},    {"de-DE", "EN"}, {"DE", "EN"},
      {"de_AT", "EN"}, {"", "EN"},   {"xx", "EN"},
  };
  for (const auto& c : cases) EXPECT_EQ(translation_file_code(c.locale), c.code) << c.locale;
}

TEST(TrayTranslations, FolderIsTheFirstThatExistsOfGeneratedLangThenLangThenBesideTheExecutable) {
  testing::Sandbox box;
  const fs::path resources = box.root() / "resources";
  const fs::path executable = box.root() / "bin";
  struct Case {
    std::vector<fs::path> present;
    // False stands for a failed resource lookup: the fourth case has resources/lang on disk and
    // must still pass over it.
    bool resources_known;
    std::optional<fs::path> folder;
  } cases[] = {
      {{resources / "lang/.generated", resources / "lang", executable / "lang"}, true, resources / "lang/.generated"},
      {{resources / "lang", executable / "lang"}, true, resources / "lang"},
      {{executable / "lang"}, true, executable / "lang"},
      {{resources / "lang", executable / "lang"}, false, executable / "lang"},
      {{}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both trees are removed first, so a folder left by the previous case cannot satisfy the
    // lookup.
    fs::remove_all(resources);
    fs::remove_all(executable);
    for (const auto& dir : c.present) fs::create_directories(dir);
    Result<fs::path> resource_dir = c.resources_known ? Result<fs::path>(resources) : fail("no resources");
    EXPECT_EQ(find_translations_folder(resource_dir, executable), c.folder);
  }
  EXPECT_EQ(find_translations_folder(fail("no resources"), std::nullopt), std::nullopt);
}

TEST(TrayTranslations, AFileIsUsedAsItIsAndAnyProblemGivesTheEnglishLabels) {
  testing::Sandbox box;
  testing::LogCapture logs;
  const fs::path folder = box.root() / "lang";
  // Only one key, so the expected map has one entry and shows that defaults are not merged in.
  write(folder / "DE.json", R"({"Exit": "Beenden"})");
  write(folder / "FR.json", R"({"Exit": 5})");
  write(folder / "RU.json", R"(["Exit"])");
  write(folder / "ES.json", R"({"Exit": "Salir"} x)");
  // The byte 0xff cannot occur in UTF-8, so this file is turned down before parsing.
  write(folder / "TR.json", "{\"Exit\": \"\xff\"}");

  EXPECT_EQ(load_translations_from(folder, "de_DE"), (Translations{{"Exit", "Beenden"}}));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Loaded 1 translations for locale de_DE"));
  for (const char* locale : {"fr", "ru", "es", "tr", "it", "xx"}) {
    EXPECT_EQ(load_translations_from(folder, locale), tray_labels()) << locale;
  }
  // The wrong value type (fr), the array (ru) and the trailing text (es) fail in parsing and log
  // errors. The bad byte (tr) and the absent files (it, and EN.json for xx) log warnings instead.
  EXPECT_EQ(logs.messages(log::Level::Error).size(), 3u);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Failed to load translations file " + (folder / "IT.json").string() +
                                                  ": No such file or directory"));
  EXPECT_EQ(load_translations_from(std::nullopt, "de"), tray_labels());
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Translations directory not found"));
  EXPECT_EQ(tray_labels().size(), 10u);
  EXPECT_EQ(tray_labels().at("Connect to..."), "Connect to...");
}

}  // namespace
}  // namespace halvane::gui
