// The package as a distribution takes it, after cmake --install --strip into
// a temporary prefix and in the Debian package: every file where it
// belongs, the commands stripped and the player not, manual pages that hold
// every option of --help, completion that completes, a desktop entry and a
// MIME type their tools accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "guest.h"

namespace {

namespace fs = std::filesystem;
using vyros::test::CommandRun;
using vyros::test::run_command;

const char* const kCommands[] = {"vyros-play", "vyros-run", "daxo"};

CommandRun shell(const std::string& line) { return run_command("/bin/sh", {"-c", line}); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether readelf lists a symbol table or debugging sections in the file.
bool has_symbols(const fs::path& file) {
  CommandRun r = run_command("/usr/bin/readelf", {"-S", "--wide", file.string()});
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
  return r.stdout_text.find(".symtab") != std::string::npos ||
         r.stdout_text.find(".debug_info") != std::string::npos;
}

class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new vyros::test::TempRoot();
    CommandRun install = run_command(VYROS_CMAKE_COMMAND, {"--install", VYROS_BUILD_DIR, "--prefix",
                                                           prefix().string(), "--strip"});
    ASSERT_EQ(install.exit_status, 0) << install.stdout_text << install.stderr_text;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path prefix() { return root_->path() / "prefix"; }
  static vyros::test::TempRoot* root_;
};
vyros::test::TempRoot* Package::root_ = nullptr;

TEST_F(Package, EveryFileIsWhereItBelongs) {
  const char* const files[] = {"bin/vyros-play",
                               "bin/vyros-run",
                               "bin/daxo",
                               "bin/vyros-cc",
                               "libexec/vyros/view_backend_daxo",
                               "share/vyros/default.daxo",
                               "share/man/man1/vyros-play.1.gz",
                               "share/man/man1/vyros-run.1.gz",
                               "share/man/man1/daxo.1.gz",
                               "share/bash-completion/completions/vyros-play",
                               "share/bash-completion/completions/vyros-run",
                               "share/bash-completion/completions/daxo",
                               "share/doc/vyros-view-backend-daxo/copyright",
                               "share/applications/vyros-play.desktop",
                               "share/mime/packages/vyros-daxo.xml",
                               "lib/vyros/include/stdio.h",
                               "lib/vyros/include/vyros/abi.h",
                               "lib/vyros/include/vyros/syscall.h",
                               "lib/vyros/lib/crt0.o",
                               "lib/vyros/lib/libvyros_runtime.a",
                               "lib/vyros/lib/vyros.ld",
                               "lib/cmake/vyros/vyros-config.cmake",
                               "lib/cmake/vyros/vyros-toolchain.cmake"};
  for (const char* file : files) EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
}

TEST_F(Package, CommandsAreStrippedThePlayerKeepsItsSymbols) {
  for (const char* command : kCommands)
    EXPECT_FALSE(has_symbols(prefix() / "bin" / command)) << command;
  // A guest fault names the nearest symbol of the player.
  EXPECT_TRUE(has_symbols(prefix() / "libexec/vyros/view_backend_daxo"));
  // --describe of the installed player: the records it carries.
  CommandRun d =
      run_command((prefix() / "bin/vyros-run").string(),
                  {"--describe", (prefix() / "libexec/vyros/view_backend_daxo").string()});
  EXPECT_EQ(d.exit_status, 0) << d.stderr_text;
  EXPECT_NE(d.stdout_text.find("package: view_backend_daxo\n"), std::string::npos) << d.stdout_text;
}

// Made from --help at build time: each long option the command lists is
// in its page (where roff writes "-" as "\-").
TEST_F(Package, ManualPagesHoldEveryOptionOfTheHelp) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    CommandRun page = run_command(
        "/bin/gzip",
        {"-dc", (prefix() / "share/man/man1" / (std::string(command) + ".1.gz")).string()});
    ASSERT_EQ(page.exit_status, 0);
    std::string upper = command;
    for (char& c : upper) c = char(std::toupper(c));
    EXPECT_NE(page.stdout_text.find(".TH " + upper + " \"1\""), std::string::npos);
    CommandRun help = run_command((prefix() / "bin" / command).string(), {"--help"});
    ASSERT_EQ(help.exit_status, 0);
    std::regex long_option("--[a-z][a-z0-9-]*");
    int seen = 0;
    for (auto it =
             std::sregex_iterator(help.stdout_text.begin(), help.stdout_text.end(), long_option);
         it != std::sregex_iterator(); ++it, ++seen) {
      std::string roff = std::regex_replace(it->str(), std::regex("-"), "\\-");
      EXPECT_NE(page.stdout_text.find(roff), std::string::npos) << it->str();
    }
    EXPECT_GT(seen, 1);
  }
}

// The installed script, sourced by bash, completes options from the
// installed commands' --help, daxo's subcommands and their choices.
TEST_F(Package, BashCompletionCompletes) {
  struct Case {
    const char* command;
    const char* words;  // the words typed, the last being completed
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"vyros-run",  "vyros-run --wa",              "--wav"},
      {"vyros-run",  "vyros-run --fault-ticks-",    "--fault-ticks-start"},
      {"vyros-play", "vyros-play --hea",            "--headless"},
      {"daxo",       "daxo enc",                    "encode"},
      {"daxo",       "daxo encode --no-d",          "--no-dither"},
      {"daxo",       "daxo encode --coding r",      "raw rle"},
      {"vyros-run",  "vyros-run --time-limit \"\"", ""},  // a number: nothing to offer
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    fs::path script = prefix() / "share/bash-completion/completions" / c.command;
    CommandRun r = shell("PATH=" + (prefix() / "bin").string() + ":$PATH bash -c '. " +
                         script.string() + "; COMP_WORDS=(" + c.words +
                         "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vyros_complete; "
                         "echo \"${COMPREPLY[*]}\"'");
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, std::string(c.expected) + "\n");
  }
}

TEST_F(Package, DesktopEntryAndMimeTypePassTheirTools) {
  fs::path desktop = prefix() / "share/applications/vyros-play.desktop";
  CommandRun validate = run_command("/usr/bin/desktop-file-validate", {desktop.string()});
  EXPECT_EQ(validate.exit_status, 0) << validate.stdout_text << validate.stderr_text;
  EXPECT_EQ(validate.stdout_text + validate.stderr_text, "");
  EXPECT_NE(read_text(desktop).find("audio/x-daxo"), std::string::npos);

  fs::path mime = prefix() / "share/mime/packages/vyros-daxo.xml";
  CommandRun lint = run_command("/usr/bin/xmllint", {"--noout", mime.string()});
  EXPECT_EQ(lint.exit_status, 0) << lint.stderr_text;
  // shared-mime-info builds a database from it, and its magic is the first
  // bytes of a real DAXO file, the bundled track.
  vyros::test::TempRoot db;
  fs::create_directories(db.path() / "packages");
  fs::copy_file(mime, db.path() / "packages/vyros-daxo.xml");
  CommandRun update = run_command("/usr/bin/update-mime-database", {db.path().string()});
  ASSERT_EQ(update.exit_status, 0) << update.stderr_text;
  EXPECT_TRUE(fs::is_regular_file(db.path() / "audio/x-daxo.xml"));
  EXPECT_NE(read_text(db.path() / "globs2").find("audio/x-daxo:*.daxo"), std::string::npos);
  std::string track = read_text(prefix() / "share/vyros/default.daxo");
  ASSERT_GE(track.size(), 4u);
  EXPECT_NE(read_text(mime).find("value=\"" + track.substr(0, 4) + "\" offset=\"0\""),
            std::string::npos);
}

TEST_F(Package, CopyrightCoversTheStaticallyLinkedEmulator) {
  std::string copyright = read_text(prefix() / "share/doc/vyros-view-backend-daxo/copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", 0),
            0u);
  EXPECT_NE(copyright.find("Files: third_party/unicorn/*"), std::string::npos);
  // Every licence a paragraph names has its text in the file.
  std::regex named("^License: (\\S+)$");
  std::istringstream lines(copyright);
  std::set<std::string> with_text, used;
  std::string line, last;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, named)) used.insert(m[1]);
    if (!line.empty() && line[0] == ' ' && std::regex_match(last, m, named)) with_text.insert(m[1]);
    last = line;
  }
  EXPECT_EQ(used, with_text);
}

// The Debian package holds the same, with the commands stripped.
TEST_F(Package, DebianPackageStripsTheCommands) {
  vyros::test::TempRoot out;
  CommandRun pack = run_command(
      "/usr/bin/cpack", {"--config", std::string(VYROS_BUILD_DIR) + "/CPackConfig.cmake", "-G",
                         "DEB", "-B", out.path().string()});
  ASSERT_EQ(pack.exit_status, 0) << pack.stdout_text << pack.stderr_text;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty());
  fs::path unpacked = out.path() / "unpacked";
  CommandRun x = run_command("/usr/bin/dpkg-deb", {"-x", deb.string(), unpacked.string()});
  ASSERT_EQ(x.exit_status, 0) << x.stderr_text;
  for (const char* command : kCommands)
    EXPECT_FALSE(has_symbols(unpacked / "usr/bin" / command)) << command;
  EXPECT_TRUE(has_symbols(unpacked / "usr/libexec/vyros/view_backend_daxo"));
  for (const char* file : {"usr/share/man/man1/vyros-run.1.gz", "usr/lib/vyros/lib/crt0.o",
                           "usr/share/doc/vyros-view-backend-daxo/copyright"})
    EXPECT_TRUE(fs::is_regular_file(unpacked / file)) << file;
}

}  // namespace
