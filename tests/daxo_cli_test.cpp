// The daxo command line: help, version, value forms, and the status and
// one-line message of every kind of failure.
#include <algorithm>

#include "daxo_fixture.h"

namespace {

using daxo_test::daxo_command;

// Runs the daxo command with argument lists and checks what its caller can observe: the exit
// status, the text on each output stream and the files left behind. SetUp runs before each test
// and puts two small inputs in the test's folder, in.wav for encode and t.daxo for decode and
// info. Most tests are tables of rows passed through one loop, with the row's arguments added to
// the failure text. Where a test needs to know what a DAXO file holds, it reads the file through
// the test helpers and compares that with the command's output.
class DaxoCli : public daxo_test::FilesTest {
 protected:
  void SetUp() override {
    // In the player's own format: encoding it is lossless, warns of nothing.
    std::vector<int> samples(2 * 4800, 1000 * 65536);
    // 1000 * 65536 puts 1000 in the upper 16 bits of an int and leaves the lower half zero, so a
    // 16-bit file loses nothing. The 9600 interleaved samples are 4800 stereo frames, a tenth of a
    // second.
    daxo_test::write_audio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
    // A 16-bit stereo frame is 4 bytes, so 4 * 441 bytes are 441 frames, 10 ms at 44100 Hz.
    root.write_file("t.daxo", daxo::make_file({2, 16, 44100}, std::vector<uint8_t>(4 * 441, 1),
                                              daxo::Coding::Raw));
  }
};

// The pages are searched for fragments and not compared whole, so their wording and layout can
// change as long as these options, defaults and limits are still mentioned.
TEST_F(DaxoCli, HelpAndVersion) {
  struct Row {
    std::vector<std::string> args;
    std::vector<const char*> mentions;
  } rows[] = {
      {{"--help"}, {"encode", "decode", "info", "--version", "exit status", "2 usage error"}},
      {{"-h"}, {"encode", "decode", "info"}},
      {{"encode", "--help"},
       {"--coding", "=auto", "--raw", "--rle", "--bits", "--channels", "--rate", "--dither",
        "--force", "LFE dropped", "exit status"}},
      {{"decode", "-h"}, {"--as-played", "--volume", "=100", "bit-exact"}},
      {{"info", "--help"}, {"--json", "--summary", "32 KiB stream"}},
  };
  for (const Row& r : rows) {
    auto run = daxo_command(r.args);
    EXPECT_EQ(run.exit_status, 0) << r.args[0];
    // Help that was asked for is a result, not an error: it belongs on standard output with status
    // 0.
    EXPECT_EQ(run.stderr_text, "");
    for (const char* m : r.mentions) EXPECT_NE(run.stdout_text.find(m), std::string::npos) << m;
  }
  auto version = daxo_command({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // Just the prefix is checked, so a new version number needs no change here.
  EXPECT_TRUE(version.stdout_text.starts_with("daxo ")) << version.stdout_text;
}

// Every help page ends with the exit statuses once, a subcommand without
// its own footer included.
TEST_F(DaxoCli, EveryHelpPageGivesTheExitStatusOnce) {
  // The first element spells out its type because the list's element type is deduced from it; the
  // braced lists after it are then converted to that type.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"encode", "--help"},
                                        {"decode", "--help"},
                                        {"info", "--help"}}) {
    std::string text = daxo_command(args).stdout_text;
    size_t at = text.find("exit status:");
    // This has to stop the test: npos + 1 wraps to 0, so the search below would start from the
    // beginning, find nothing again and pass on a page without the text.
    ASSERT_NE(at, std::string::npos) << args[0];
    EXPECT_EQ(text.find("exit status:", at + 1), std::string::npos) << args[0] << ":\n" << text;
    EXPECT_TRUE(text.ends_with("2 usage error.\n")) << args[0];
  }
}

TEST_F(DaxoCli, ValueFormsAndShortOptions) {
  // The same two options in three spellings: value joined by an equals sign, value as the next
  // argument, and one-letter names.
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--rate=22050", "--coding=raw"},
                                             {"--rate", "22050", "--coding", "raw"},
                                             {"-r", "22050", "-c", "raw"}}) {
    // Each round writes the same name. Without the removal, a round that wrote nothing could pass
    // on the file of the round before.
    std::filesystem::remove(at("o.daxo"));
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {at("in.wav"), at("o.daxo")});
    auto run = daxo_command(args);
    EXPECT_EQ(run.exit_status, 0) << options[0] << ": " << run.stderr_text;
    auto loaded = daxo_test::check(at("o.daxo"));
    // in.wav is at 48000 Hz, so 22050 can only come from the option.
    EXPECT_EQ(loaded.format.sample_rate, 22050u) << options[0];
    EXPECT_TRUE(loaded.raw);
  }
}

// Usage errors give status 2, anything that goes wrong with the files 1;
// either way one line on standard error that names what was wrong, and no
// output file.
TEST_F(DaxoCli, FailuresGiveOneLineAndTheirStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::filesystem::create_symlink("/dev/full", at("full.wav"));  // every write fails
  daxo_test::write_malformed_ogg(at("cut.ogg"));
  const Row rows[] = {
      {{}, 2, "daxo: A subcommand is required"},
      {{"play", at("t.daxo")}, 2, "play"},
      {{"encode", at("in.wav")}, 2, "OUTPUT is required"},
      {{"encode", "--bits", "12", at("in.wav"), at("o.daxo")}, 2, "--bits: 12 not in {8,16}"},
      {{"encode", "--coding=zip", at("in.wav"), at("o.daxo")},
       2,
       "--coding: zip not in {auto,raw,rle}"},
      {{"encode", "--rate=fast", at("in.wav"), at("o.daxo")},
       2,
       "--rate: needs a whole number from 1 to 1536000 (the most the player streams), not "
       "'fast'"},
      {{"encode", "--rate", "4294967295", at("in.wav"), at("o.daxo")}, 2, "not '4294967295'"},
      {{"encode", "--rate", "0", at("in.wav"), at("o.daxo")}, 2, "not '0'"},
      {{"encode", "--rate", "-5", at("in.wav"), at("o.daxo")}, 2, "not '-5'"},
      {{"encode", "--loud", at("in.wav"), at("o.daxo")}, 2, "daxo: unknown option --loud"},
      {{"--bogus"}, 2, "daxo: unknown option --bogus"},
      {{"encode", "--bogus"}, 2, "daxo: unknown option --bogus"},
      {{"decode", "--volume", "55", at("t.daxo"), at("o.wav")},
       2,
       "--volume: needs a whole number from 0 to 400 in steps of 10, not '55'"},
      {{"decode", "--volume=loud", at("t.daxo"), at("o.wav")}, 2, "not 'loud'"},
      {{"decode", "--volume=500", at("t.daxo"), at("o.wav")}, 2, "not '500'"},
      {{"info", "--json", "--summary", at("t.daxo")}, 2, "excludes"},
      {{"encode", at("missing.wav"), at("o.daxo")}, 1, at("missing.wav") + ": no such file"},
      {{"encode", at("t.daxo"), at("o.daxo")},
       1,
       at("t.daxo") + ": not an audio file libsndfile reads"},
      {{"encode", at("cut.ogg"), at("o.daxo")},
       1,
       at("cut.ogg") +
           ": not an audio file libsndfile reads (Supported file format but file is malformed.)"},
      {{"encode", at("in.wav"), "/dev/full"}, 1, "cannot write /dev/full"},
      {{"encode", at("in.wav"), at("t.daxo/o.daxo")}, 1, "cannot"},
      {{"decode", at("in.wav"), at("o.wav")},
       1,
       at("in.wav") + ": the player refuses it (bad magic: not a DAXO file)"},
      {{"decode", at("t.daxo"), at("full.wav")}, 1, "cannot write " + at("full.wav")},
      {{"decode", at("t.daxo"), at("o.mp3")}, 2, "'" + at("o.mp3") + "' names no file type"},
      {{"decode", "-", at("o.wav")}, 2, "decode reads a DAXO file, not standard input"},
      {{"info", root.path().string()}, 1, root.path().string() + ": is a folder, not a file"},
      {{"info", at("missing.daxo")}, 1, at("missing.daxo") + ": no such file"},
      {{"info", "/dev/zero"}, 1, "/dev/zero: is not a regular file"},
  };
  for (const Row& r : rows) {
    std::string what = testing::PrintToString(r.args);
    auto run = daxo_command(r.args);
    EXPECT_EQ(run.exit_status, r.status) << what << ": " << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(r.message), std::string::npos)
        << what << ": " << run.stderr_text;
    EXPECT_TRUE(run.stderr_text.starts_with("daxo: ")) << what << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << what << ": " << run.stderr_text;
    EXPECT_FALSE(root.exists("o.daxo") || root.exists("o.wav") || root.exists("o.mp3")) << what;
  }
}

// The output's folder is created, and nothing but the finished file
// appears in it (the temporary file it was written to is renamed).
TEST_F(DaxoCli, CreatesTheOutputFolderAndOnlyTheFile) {
  // Neither new nor new/folder exists yet, so both levels have to be made.
  auto made = daxo_command({"encode", at("in.wav"), at("new/folder/o.daxo")});
  EXPECT_EQ(made.exit_status, 0) << made.stderr_text;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root.path() / "new/folder"))
    names.push_back(e.path().filename().string());
  // The whole listing is compared, so a leftover temporary file would show up as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"o.daxo"});
}

}  // namespace

namespace {

using daxo_test::read_wav;

// A pipeline's status is that of its first failing command, so a row's
// status is daxo's, not that of the cat it writes into.
vyros::test::CommandRun shell(const std::string& command) {
  // Bash parses the command, so paths put into it must hold no spaces or other characters special
  // to the shell.
  return vyros::test::run_command("/bin/bash", {"-o", "pipefail", "-c", command});
}

// An output that is the input, by the same name or through a link, is
// refused before anything is written: the input stays as it was.
TEST_F(DaxoCli, RefusesAnOutputThatIsTheInput) {
  // decode needs a DAXO input and an output whose extension names an audio type, so one file can
  // be both only if its content is DAXO and its name ends in .wav.
  root.write_file("t.wav", daxo::make_file({2, 16, 44100}, std::vector<uint8_t>(4 * 441, 7),
                                           daxo::Coding::Raw));  // a DAXO file by a WAV name
  std::filesystem::create_symlink(at("in.wav"), at("link.wav"));
  // A hard link has a path of its own that resolves to nothing else, so comparing resolved names
  // would miss it; the two names have to be recognised as one file.
  std::filesystem::create_hard_link(at("in.wav"), at("hard.wav"));
  std::filesystem::create_symlink(at("t.wav"), at("t-link.wav"));
  // The input is named relative to the test's folder, for reading it back. One row adds --force,
  // which must not lift the refusal.
  struct Row {
    std::vector<std::string> args;
    const char* input;
  } rows[] = {
      {{"encode", at("in.wav"), at("in.wav")}, "in.wav"},
      {{"encode", "--force", "--rle", at("in.wav"), at("link.wav")}, "in.wav"},
      {{"encode", at("in.wav"), at("hard.wav")}, "in.wav"},
      {{"encode", at("in.wav"), root.path().string() + "/./in.wav"}, "in.wav"},
      {{"decode", at("t.wav"), at("t.wav")}, "t.wav"},
      {{"decode", "--as-played", at("t.wav"), at("t-link.wav")}, "t.wav"},
  };
  for (const Row& r : rows) {
    std::string what = testing::PrintToString(r.args);
    // Taken afresh for each row, so damage done by one row is not reported again by the next.
    std::string before = root.read_file(r.input);
    auto run = daxo_command(r.args);
    // Status 1 and not 2: the command line is well formed, it is the files that rule it out.
    EXPECT_EQ(run.exit_status, 1) << what;
    EXPECT_NE(run.stderr_text.find("is the input file; it is left as it is"), std::string::npos)
        << what << ": " << run.stderr_text;
    EXPECT_EQ(root.read_file(r.input), before) << what;
  }
}

// "-" is standard input for encode and info, standard output for encode
// and decode, whether a pipe or a redirected file; the result is the same
// as with names.
TEST_F(DaxoCli, DashIsStandardInputAndOutput) {
  std::string daxo = DAXO_TOOL_PATH;
  // 22050 mono samples at 22050 Hz are one second of sound.
  daxo_test::write_audio(at("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050,
                         std::vector<int>(22050, 3000 * 65536));
  // These three runs make the reference files by name. They must succeed, since the rows below
  // compare their results with them.
  ASSERT_EQ(daxo_command({"encode", at("in.flac"), at("named.daxo")}).exit_status, 0);
  ASSERT_EQ(daxo_command({"decode", at("named.daxo"), at("named.wav")}).exit_status, 0);
  ASSERT_EQ(daxo_command({"decode", "-p", "-v", "70", at("t.daxo"), at("played.wav")}).exit_status,
            0);
  std::string named_info = daxo_command({"info", at("named.daxo")}).stdout_text;
  // The commands run inside the test's folder, so made and same_as are bare names there. The rows
  // mix pipes, which cannot seek, with redirected files, which can.
  struct Row {
    std::string command;
    std::string made, same_as;
  } rows[] = {
      {"cat in.flac | " + daxo + " encode - piped.daxo", "piped.daxo", "named.daxo"},
      {daxo + " encode - redirected.daxo < in.flac", "redirected.daxo", "named.daxo"},
      {daxo + " encode in.flac - | cat > out.daxo", "out.daxo", "named.daxo"},
      {daxo + " decode named.daxo - | cat > out.wav", "out.wav", "named.wav"},
      {daxo + " decode -p -v 70 t.daxo - > played-out.wav", "played-out.wav", "played.wav"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    // The && keeps the command from running in some other folder if cd fails.
    auto run = shell("cd " + root.path().string() + " && " + r.command);
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    if (r.made.ends_with(".daxo")) {
      EXPECT_EQ(root.read_file(r.made), root.read_file(r.same_as));
    } else {
      // WAV results are compared by samples and rate, so a difference in header bytes does not
      // count; DAXO results must match byte for byte.
      EXPECT_EQ(read_wav(at(r.made)).samples, read_wav(at(r.same_as)).samples);
      EXPECT_EQ(read_wav(at(r.made)).rate, read_wav(at(r.same_as)).rate);
    }
  }
  auto info = shell("cat " + at("named.daxo") + " | " + daxo + " info -");
  EXPECT_EQ(info.exit_status, 0);
  // Equal text also means that info prints nothing that depends on the name its input came by.
  EXPECT_EQ(info.stdout_text, named_info);
}

// decode writes the file type its output's extension names, in any case;
// the lossless ones hold the stored samples exactly.
TEST_F(DaxoCli, DecodeWritesTheTypeTheExtensionNames) {
  std::vector<uint8_t> eight(2000);
  // 37 is odd, so its multiples modulo 256 take every byte value once in each 256 samples (i = 7
  // gives 259, stored as 3). The whole 8-bit range is therefore tested.
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = uint8_t(i * 37);
  root.write_file("8.daxo", daxo::make_file({1, 8, 8000}, eight, daxo::Coding::Raw));
  // clang-format off
  struct Row {
    const char* input;
    const char* output;
    int type;
    // False for Ogg, where only the file type and the frame count are checked.
    bool lossless;
  } rows[] = {
      {"t.daxo", "o.wav", SF_FORMAT_WAV, true},     {"t.daxo", "o.flac", SF_FORMAT_FLAC, true},
      {"t.daxo", "o.aiff", SF_FORMAT_AIFF, true},   {"t.daxo", "O.AIF", SF_FORMAT_AIFF, true},
      {"t.daxo", "o.ogg", SF_FORMAT_OGG, false},    {"8.daxo", "8.flac", SF_FORMAT_FLAC, true},
      {"8.daxo", "8.Wav", SF_FORMAT_WAV, true},     {"8.daxo", "8.aiff", SF_FORMAT_AIFF, true},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.output);
    ASSERT_EQ(daxo_command({"decode", at(r.input), at(r.output)}).exit_status, 0);
    // libsndfile wants the format field to be zero when it opens a file for reading; it fills in
    // the rest.
    SF_INFO info{};
    SNDFILE* f = sf_open(at(r.output).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    // The mask drops the sample encoding and byte order and leaves the container type.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, r.type);
    auto loaded = daxo_test::check(at(r.input));
    EXPECT_EQ(info.frames, sf_count_t(loaded.stored_frames));
    if (r.lossless) {
      std::vector<int16_t> stored;
      // Steps one sample at a time, 1 byte for 8 bits and 2 for 16, and widens each to 16 bits to
      // match what read_wav returns. Channels stay interleaved on both sides.
      for (size_t i = 0; i < loaded.pcm.size(); i += loaded.format.bits / 8u)
        stored.push_back(daxo::sample16(&loaded.pcm[i], loaded.format.bits));
      EXPECT_EQ(read_wav(at(r.output)).samples, stored);
    }
  }
}

// info and decode say what the player does past the end of a raw file
// shorter than its header: in its direct path (48000 Hz 16-bit stereo at
// volume 100) it stops there, everywhere else it plays silence.
TEST_F(DaxoCli, ShortFilesAreToldWhatThePlayerDoesAtTheirEnd) {
  // Makes a file whose header promises 4800 frames but whose data ends after 4400. For 16-bit
  // stereo that is 19200 bytes less 1600. Raw coding matters here: its bytes map directly to
  // frames, so cutting 400 * frame_size bytes removes exactly 400 frames.
  auto short_file = [&](const char* name, daxo::Format f) {
    std::vector<uint8_t> file =
        daxo::make_file(f, std::vector<uint8_t>(f.frame_size() * 4800, 9), daxo::Coding::Raw);
    file.resize(file.size() - 400 * f.frame_size());
    root.write_file(name, file);
    return at(name);
  };
  // The two files differ only in sample rate, which is enough to take the second off the direct
  // path.
  std::string direct = short_file("direct.daxo", {2, 16, 48000});
  std::string converted = short_file("converted.daxo", {2, 16, 44100});
  const std::string stops = "the player stops at the end of the data";
  const std::string silent = "the player plays silence for the rest";
  struct Row {
    std::vector<std::string> args;
    std::string says;
    // info gives the remark as part of its result on standard output; decode gives it on standard
    // error, apart from the audio it writes.
    bool on_stdout;
  } rows[] = {
      {{"info", direct},
       stops + " at volume 100, and plays silence for the rest at any other",
       true},
      {{"info", converted}, silent, true},
      {{"decode", "--as-played", direct, at("o.wav")}, stops, false},
      {{"decode", "--as-played", "--volume", "90", direct, at("o.wav")}, silent, false},
      {{"decode", "--as-played", converted, at("o.wav")}, silent, false},
  };
  // The direct file is decoded twice: without --volume it must report the stop, and at 90, off the
  // direct path, the silence.
  for (const Row& r : rows) {
    std::string what = testing::PrintToString(r.args);
    auto run = daxo_command(r.args);
    // A short file is still a success; the remark does not change the status.
    EXPECT_EQ(run.exit_status, 0) << what << run.stderr_text;
    const std::string& text = r.on_stdout ? run.stdout_text : run.stderr_text;
    EXPECT_NE(text.find("4400 of 4800 frames; " + r.says), std::string::npos)
        << what << ": " << text;
  }
}

}  // namespace
