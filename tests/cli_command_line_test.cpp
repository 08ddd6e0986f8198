// vyros-run's command line from option tables: what each option's apply
// receives, in which order, and where the guest's arguments begin.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command_line.h"

namespace {

using vyros::cli::Option;
using vyros::cli::parse_command_line;
using vyros::cli::UsageError;

class CommandLine : public testing::Test {
 protected:
  std::vector<std::string> applied;  // "name=value" in the order applied
  std::vector<Option> table = {
      {"--root", "DIR", "where guest paths resolve", record("--root")},
      {"--events", "SCRIPT", "scripted events", record("--events")},
      {"--live", "", "live play; --live=MODE picks a mode", record("--live")},
      {"--report", "", "print the report", record("--report")},
  };
  std::string printed;

  std::function<void(const std::string&)> record(const std::string& name) {
    return [this, name](const std::string& v) {
      if (v == "bad") throw UsageError(name + ": bad value " + v);
      applied.push_back(name + "=" + v);
    };
  }
  std::optional<std::vector<std::string>> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vyros-run");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    vyros::cli::CommandLineText text{"vyros-run", "Runs things.", "usage: vyros-run [options] ELF",
                                     "vyros-run 9.9", "the footer"};
    std::ostringstream out;
    auto guest = vyros::cli::parse_command_line(int(argv.size()), argv.data(), text, table,
                                                {{"--events", "-e"}}, out);
    printed = out.str();
    return guest;
  }
};

TEST_F(CommandLine, AppliesOptionsInOrderAndLeavesTheRestToTheGuest) {
  using Args = std::vector<std::string>;
  struct Row {
    Args args;
    Args applied;
    Args guest;
  } rows[] = {
      {{"--live", "elf"}, {"--live="}, {"elf"}},
      {{"--live=auto", "elf", "-h", "--live"}, {"--live=auto"}, {"elf", "-h", "--live"}},
      {{"-e", "1:q", "--report", "--events=2:q", "--root", "d", "elf", "a"},
       {"--events=1:q", "--report=", "--events=2:q", "--root=d"},
       {"elf", "a"}},
      {{"--root", "a", "--live", "--root=b", "elf"}, {"--root=a", "--live=", "--root=b"}, {"elf"}},
      {{"--events", "--live", "elf"}, {"--events=--live"}, {"elf"}},
      {{"--", "-odd-name", "x"}, {}, {"-odd-name", "x"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    applied.clear();
    auto guest = parse(r.args);
    ASSERT_TRUE(guest);
    EXPECT_EQ(applied, r.applied);
    EXPECT_EQ(*guest, r.guest);
  }
}

TEST_F(CommandLine, RefusesBadCommandLinesWithOneLine) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"--bogus", "elf"}, "unknown option --bogus"},
      {{"-x", "elf"}, "unknown option -x"},
      {{"--root"}, "--root"},
      {{}, "no executable given"},
      {{"--live"}, "no executable given"},
      {{"--root", "bad", "elf"}, "--root: bad value bad"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    try {
      parse(r.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(r.message), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// A command that takes files (vyros-play) names an option it does not know
// as vyros-run does, wherever it stands among the files.
TEST_F(CommandLine, AFilesCommandNamesAnUnknownOption) {
  vyros::cli::FilesArgument files{"FILE", "files to play"};
  vyros::cli::CommandLineText text{"vyros-play", "Plays.", "usage", "9.9", ""};
  for (std::vector<const char*> argv : {std::vector<const char*>{"vyros-play", "--bogus"},
                                        {"vyros-play", "a.flac", "--bogus", "b.flac"},
                                        {"vyros-play", "--root", "d", "--bogus"}}) {
    std::ostringstream out;
    try {
      parse_command_line(int(argv.size()), argv.data(), text, table, {}, out, &files);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "unknown option --bogus");
    }
  }
}

TEST_F(CommandLine, HelpAndVersionArePrintedAndApplyNothing) {
  for (const char* help : {"--help", "-h"}) {
    EXPECT_FALSE(parse({"--root", "d", help, "elf"}));
    EXPECT_TRUE(applied.empty());
    for (const char* text : {"usage: vyros-run [options] ELF", "-e,--events SCRIPT", "--root DIR",
                             "--live ", "live play", "the footer"})
      EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
    EXPECT_EQ(printed.find("{}"), std::string::npos) << printed;
  }
  EXPECT_FALSE(parse({"--version"}));
  EXPECT_EQ(printed, "vyros-run 9.9\n");
}

}  // namespace
