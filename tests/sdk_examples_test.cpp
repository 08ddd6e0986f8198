// The SDK as its users meet it: installed into a temporary prefix, the
// examples built from it with vyros-cc and with the CMake package, in C and
// C++, by GCC and clang, and run under vyros-run against what each should
// do; every SDK header read by a strict C11 and C++17 compiler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "daxo_fixture.h"
#include "guest.h"
#include "services/raster.h"

namespace {

namespace fs = std::filesystem;
using vyros::test::CommandRun;
using vyros::test::run_command;

const char* const kExamples[] = {"hello", "cat", "tone", "draw", "pipeline"};

// How a test's examples are built.
struct Build {
  const char* name;
  bool cmake;  // the CMake package, or vyros-cc
  bool cxx;    // the sources as C++
  bool clang;  // clang/clang++, or gcc/g++
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

class Sdk : public testing::Test {
 protected:
  // The SDK of this build, installed once for each test program.
  static void SetUpTestSuite() {
    root_ = new vyros::test::TempRoot();
    CommandRun install = run_command(
        VYROS_CMAKE_COMMAND,
        {"--install", VYROS_BUILD_DIR, "--prefix", prefix().string(), "--component", "sdk"});
    ASSERT_EQ(install.exit_status, 0) << install.stdout_text << install.stderr_text;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path prefix() { return root_->path() / "prefix"; }
  static fs::path work() { return root_->path(); }
  static fs::path example_source(const std::string& name) {
    return fs::path(VYROS_SOURCE_DIR) / "examples" / name / (name + ".c");
  }
  // The shell running a command line (for environment and redirections).
  static CommandRun shell(const std::string& line) { return run_command("/bin/sh", {"-c", line}); }

  static vyros::test::TempRoot* root_;
};
vyros::test::TempRoot* Sdk::root_ = nullptr;

class SdkBuild : public Sdk, public testing::WithParamInterface<Build> {
 protected:
  // Builds every example into out/NAME; an empty string or the tools' words.
  std::string build_examples(const fs::path& out) {
    const Build& b = GetParam();
    fs::create_directories(out);
    if (b.cmake) {
      std::string compilers =
          b.clang ? " -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" : "";
      CommandRun r =
          shell(std::string(VYROS_CMAKE_COMMAND) + " -S " VYROS_SOURCE_DIR "/examples -B " +
                out.string() + " -DCMAKE_PREFIX_PATH=" + prefix().string() + compilers +
                (b.cxx ? " -DVYROS_EXAMPLES_AS_CXX=ON" : "") + " && " + VYROS_CMAKE_COMMAND +
                " --build " + out.string() + " 2>&1");
      return r.exit_status == 0 ? "" : r.stdout_text + r.stderr_text;
    }
    for (const char* name : kExamples) {
      fs::path source = example_source(name);
      if (b.cxx) {  // the same source as a C++ file
        fs::path copy = out / (std::string(name) + ".cpp");
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        source = copy;
      }
      std::string line = b.clang ? "VYROS_CC=clang " : "";
      line += (prefix() / "bin/vyros-cc").string();
      line += b.cxx ? " -std=c++17" : " -std=c11";
      line += " -Wall -Wextra -Werror -O2 -g " + source.string();
      line += " -o " + (out / name).string() + " 2>&1";
      CommandRun r = shell(line);
      if (r.exit_status != 0) return r.stdout_text + r.stderr_text;
    }
    return "";
  }
};

TEST_P(SdkBuild, ExamplesRunAsTheyShould) {
  fs::path out = work() / GetParam().name;
  std::string failure = build_examples(out);
  ASSERT_EQ(failure, "");
  std::string run = vyros::test::vyros_run_path();

  // hello: the greeting, then each argument as the guest was given it.
  CommandRun hello = run_command(run, {(out / "hello").string(), "one", "two words"});
  EXPECT_EQ(hello.exit_status, 0) << hello.stderr_text;
  EXPECT_EQ(hello.stdout_text, "Hello from vyros!\nargument 1: one\nargument 2: two words\n");

  // cat: files in order, standard input at "-", a missing file named and
  // skipped with status 1.
  vyros::test::TempRoot files;
  files.write_file("a.txt", "first file\n");
  files.write_file("b.txt", std::string(10000, 'b') + "\n");  // more than one read
  fs::path typed = work() / "typed.txt";
  std::ofstream(typed) << "typed line\n";
  CommandRun cat = shell(run + " --root " + files.path().string() + " " + (out / "cat").string() +
                         " /a.txt - /missing.txt /b.txt < " + typed.string());
  EXPECT_EQ(cat.exit_status, 1);
  EXPECT_TRUE(cat.stdout_text == "first file\ntyped line\n" + std::string(10000, 'b') + "\n")
      << cat.stdout_text.substr(0, 200);
  EXPECT_EQ(cat.stderr_text, "cat: /missing.txt: no such file\n");
  CommandRun cat_stdin = shell(run + " " + (out / "cat").string() + " < " + typed.string());
  EXPECT_EQ(cat_stdin.exit_status, 0);
  EXPECT_EQ(cat_stdin.stdout_text, "typed line\n");

  // pipeline: a child on a pipe, each line it writes shown, its status
  // waited for; the children are examples too, in the root.
  vyros::test::TempRoot programs;
  for (const char* child : {"hello", "cat"}) fs::copy_file(out / child, programs.path() / child);
  programs.write_file("notes.txt", "one\ntwo\nno end");
  struct PipelineCase {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  };
  const PipelineCase pipelines[] = {
      {{"/hello", "a b"},
       "/hello| Hello from vyros!\n/hello| argument 1: a b\n"
       "pipeline: /hello wrote 2 lines (34 bytes) and exited with status 0\n",
       ""},
      {{"/cat", "/notes.txt", "/missing"},
       "/cat| one\n/cat| two\n/cat| no end"
       "pipeline: /cat wrote 2 lines (14 bytes) and exited with status 1\n",
       "cat: /missing: no such file\n"},
      {{"/absent"}, "pipeline: cannot start /absent (error 2)\n", ""},
  };
  for (const PipelineCase& c : pipelines) {
    std::vector<std::string> args = {"--root", programs.path().string(),
                                     (out / "pipeline").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandRun p = run_command(run, args);
    EXPECT_EQ(p.exit_status, c.output.find("cannot start") == std::string::npos ? 0 : 1);
    EXPECT_EQ(p.stdout_text, c.output);
    EXPECT_EQ(p.stderr_text, c.errors);
  }

  // tone: one second of a 440 Hz sine at the amplitude it names, the same
  // on both channels, each sample within one step of the exact value.
  fs::path wav = work() / "tone.wav";
  CommandRun tone = run_command(run, {"--wav", wav.string(), (out / "tone").string()});
  ASSERT_EQ(tone.exit_status, 0) << tone.stderr_text;
  daxo_test::Wav heard = daxo_test::read_wav(wav.string());
  EXPECT_EQ(heard.rate, 48000);
  ASSERT_EQ(heard.channels, 2);
  ASSERT_GE(heard.samples.size(), 2u * 48000);
  int worst = 0;
  for (size_t n = 0; n < 48000; ++n) {
    long exact = std::lround(16000.0 * std::sin(2 * M_PI * 440.0 * double(n) / 48000.0));
    worst = std::max(worst, int(std::labs(heard.samples[2 * n] - exact)));
    ASSERT_EQ(heard.samples[2 * n], heard.samples[2 * n + 1]) << "frame " << n;
  }
  EXPECT_LE(worst, 1);
  for (size_t i = 2 * 48000; i < heard.samples.size(); ++i)
    ASSERT_EQ(heard.samples[i], 0) << "after the tone, sample " << i;

  // draw: the frame after a key, against the stored image; Esc ends the
  // run (without the automatic close it would not end by itself).
  fs::path png = work() / "draw.png";
  CommandRun draw =
      run_command(run, {"--window-size", "400x260", "--events", "0.3:a,0.6:esc", "--no-auto-close",
                        "--time-limit", "60", "--png", png.string(), (out / "draw").string()});
  ASSERT_EQ(draw.exit_status, 0) << draw.stderr_text;
  fs::path reference = fs::path(VYROS_SOURCE_DIR) / "tests/data/draw_reference.png";
  std::string error;
  auto shown = vyros::read_png(png.string(), &error);
  ASSERT_TRUE(shown) << error;
  if (const char* update = std::getenv("VYROS_UPDATE_REFERENCE"); update && *update == '1')
    fs::copy_file(png, reference, fs::copy_options::overwrite_existing);
  auto stored = vyros::read_png(reference.string(), &error);
  ASSERT_TRUE(stored) << error;
  EXPECT_TRUE(*shown == *stored) << "the drawing differs from " << reference;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Builds, SdkBuild, testing::Values(
    //     name                 cmake  cxx    clang
    Build{"VyrosCcGccC",        false, false, false},
    Build{"VyrosCcGccCxx",      false, true,  false},
    Build{"VyrosCcClangC",      false, false, true},
    Build{"VyrosCcClangCxx",    false, true,  true},
    Build{"CmakeGccC",          true,  false, false},
    Build{"CmakeGccCxx",        true,  true,  false},
    Build{"CmakeClangCxx",      true,  true,  true}),
    [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });
// clang-format on

// Every installed header, in one file, read by each compiler in each
// language at its strictest.
TEST_F(Sdk, EveryHeaderCompilesStrictly) {
  std::string includes;
  fs::path include_root = prefix() / "lib/vyros/include";
  for (const auto& entry : fs::recursive_directory_iterator(include_root))
    if (entry.path().extension() == ".h")
      includes += "#include <" + fs::relative(entry.path(), include_root).string() + ">\n";
  ASSERT_NE(includes.find("<vyros/syscall.h>"), std::string::npos);
  ASSERT_NE(includes.find("<stdio.h>"), std::string::npos);
  for (const char* ext : {".c", ".cpp"}) {
    fs::path source = work() / (std::string("all_headers") + ext);
    std::ofstream(source) << includes << "int main(void) { return 0; }\n";
    std::string standard = std::string(ext) == ".c" ? "-std=c11" : "-std=c++17";
    for (const char* cc : {"gcc", "clang"}) {
      SCOPED_TRACE(std::string(cc) + " " + standard);
      CommandRun r =
          shell(std::string("VYROS_CC=") + cc + " " + (prefix() / "bin/vyros-cc").string() + " " +
                standard + " -Wall -Wextra -Werror -pedantic -c " + source.string() + " -o " +
                (work() / "all_headers.o").string() + " 2>&1");
      EXPECT_EQ(r.exit_status, 0) << r.stdout_text;
    }
  }
}

// vyros-cc as cc: objects with -c, then objects and sources of both
// languages linked into one program, at -O0 -g as at -O2.
TEST_F(Sdk, DriverCompilesObjectsAndMixesLanguages) {
  fs::path dir = work() / "mixed";
  fs::create_directories(dir);
  std::ofstream(dir / "twice.c") << "int twice(int x) { return 2 * x; }\n";
  std::ofstream(dir / "square.cpp") << "extern \"C\" int square(int x) { return x * x; }\n";
  std::ofstream(dir / "main.cpp")
      << "#include <stdio.h>\n#include <stdlib.h>\n"
         "extern \"C\" int twice(int);\nextern \"C\" int square(int);\n"
         "int main(int argc, char** argv) {\n"
         "  int x = argc > 1 ? atoi(argv[1]) : 0;\n"
         "  printf(\"%d %d\\n\", twice(x), square(x));\n  return 0;\n}\n";
  std::string cc = (prefix() / "bin/vyros-cc").string();
  std::string in = "cd " + dir.string() + " && ";
  for (const char* flags : {"-O0 -g", "-O2"}) {
    SCOPED_TRACE(flags);
    CommandRun object = shell(in + cc + " " + flags + " -c twice.c 2>&1");
    ASSERT_EQ(object.exit_status, 0) << object.stdout_text;
    ASSERT_TRUE(fs::is_regular_file(dir / "twice.o"));  // named as cc names it
    CommandRun link = shell(in + cc + " " + flags + " main.cpp square.cpp twice.o -o prog 2>&1");
    ASSERT_EQ(link.exit_status, 0) << link.stdout_text;
    CommandRun run = run_command(vyros::test::vyros_run_path(), {(dir / "prog").string(), "7"});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "14 49\n");
    fs::remove(dir / "twice.o");
    fs::remove(dir / "prog");
  }
  CommandRun none = shell(cc + " -c 2>&1");
  EXPECT_EQ(none.exit_status, 2);
  EXPECT_NE(none.stdout_text.find("vyros-cc: no input files"), std::string::npos)
      << none.stdout_text;
}

// With the toolchain file a plain add_executable is a vyros program, and
// vyros_add_executable still writes the records.
TEST_F(Sdk, ToolchainFileMakesEveryTargetAVyrosProgram) {
  fs::path project = work() / "toolchain";
  fs::create_directories(project);
  std::ofstream(project / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(tool C CXX)\nfind_package(vyros REQUIRED)\n"
         "add_executable(plain "
      << example_source("hello").string() << ")\nvyros_add_executable(described "
      << example_source("hello").string() << " DESCRIPTION \"Greets.\" PACKAGE p VERSION 2)\n";
  std::string build = (project / "build").string();
  CommandRun built = shell(
      std::string(VYROS_CMAKE_COMMAND) + " -S " + project.string() + " -B " + build +
      " -DCMAKE_TOOLCHAIN_FILE=" + (prefix() / "lib/cmake/vyros/vyros-toolchain.cmake").string() +
      " -DCMAKE_PREFIX_PATH=" + prefix().string() + " && " + VYROS_CMAKE_COMMAND + " --build " +
      build + " 2>&1");
  ASSERT_EQ(built.exit_status, 0) << built.stdout_text;
  CommandRun plain = vyros::test::run_vyros_run({build + "/plain", "x"});
  EXPECT_EQ(plain.exit_status, 0) << plain.stderr_text;
  EXPECT_EQ(plain.stdout_text, "Hello from vyros!\nargument 1: x\n");
  CommandRun described = vyros::test::run_vyros_run({"--describe", build + "/described"});
  EXPECT_EQ(described.exit_status, 0) << described.stderr_text;
  EXPECT_EQ(described.stdout_text,
            "description: Greets.\nexample: described\npackage: p\npackage version: 2\n");
}

// The records vyros_add_executable writes are what vyros-run --describe
// shows; a program built without them is named with the missing record.
TEST_F(Sdk, DescribeShowsTheRecordsTheCmakePackageWrites) {
  fs::path project = work() / "project";
  fs::create_directories(project);
  std::ofstream(project / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(described C)\nfind_package(vyros "
         "REQUIRED)\n"
         "vyros_add_executable(greet SOURCES "
      << example_source("hello").string()
      << " DESCRIPTION [[Say \"hi\"; then \\ go?]] EXAMPLE \"greet -v\" PACKAGE greetings VERSION "
         "7)\n"
         "vyros_add_executable(plain "
      << example_source("hello").string() << ")\n";
  CommandRun built =
      shell(std::string(VYROS_CMAKE_COMMAND) + " -S " + project.string() + " -B " +
            (project / "build").string() + " -DCMAKE_PREFIX_PATH=" + prefix().string() + " && " +
            VYROS_CMAKE_COMMAND + " --build " + (project / "build").string() + " 2>&1");
  ASSERT_EQ(built.exit_status, 0) << built.stdout_text;
  CommandRun text = vyros::test::run_vyros_run({"--describe", (project / "build/greet").string()});
  EXPECT_EQ(text.exit_status, 0) << text.stderr_text;
  EXPECT_EQ(text.stdout_text,
            "description: Say \"hi\"; then \\ go?\nexample: greet -v\npackage: greetings\n"
            "package version: 7\n");
  CommandRun plain = vyros::test::run_vyros_run({"--describe", (project / "build/plain").string()});
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_EQ(plain.stdout_text, "");
  EXPECT_EQ(plain.stderr_text,
            "vyros-run: " + (project / "build/plain").string() + ": no .vyros.cmdmeta section\n");
}

}  // namespace
