// The programs given a machine script they cannot read, files they cannot write, or one file named
// twice: each bad script, each file that cannot be written and each file named twice ends the
// program at once with one line and status 2, leaving every file as it was; a descriptor named by
// its path is written as it stands; a trace, transcript or recording that lost text says so once
// at the end, and the program's status stays what it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using testfiles::read_file;

using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kKeycode = KEYCODE_BIN;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Outcome {
  bool ended = false;  // within the time allowed
  int status = -1;     // the exit status, or 128 + the signal
  std::string out, err;
  std::chrono::milliseconds took{0};
};

// Where a run's standard output goes.
enum class Out { file, dev_full, closed };

struct RunDir : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  std::string write(const std::string& name, const std::string& text) const {
    return scratch.write(name, text);
  }

  // Runs argv with no terminal, standard input from /dev/null, the environment's REALMODE_*
  // variables replaced by `env`; killed after 10 s, which counts as not ended.
  Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              Out out = Out::file) const {
    const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (out == Out::closed) {
      posix_spawn_file_actions_addclose(&files, 1);
    } else {
      posix_spawn_file_actions_addopen(&files, 1, out == Out::file ? out_path.c_str() : "/dev/full",
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // no controlling terminal

    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin"};
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    Outcome r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - start > 10s) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return r;
      }
      std::this_thread::sleep_for(2ms);
    }
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    r.ended = true;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }

  testfiles::ScratchDir scratch;
  const std::string dir = scratch.path();
};

using BadScript = RunDir;

TEST_F(BadScript, EndsAtOnceWithOneShortLineAndStatusTwo) {
  const std::string megabyte_line = write("long-line", "count 5\n" + std::string(1 << 20, 'k'));
  std::string many_lines;
  while (many_lines.size() < (10u << 20)) many_lines += "limit 100\n";
  const std::string ten_mib = write("ten-mib", many_lines);
  const std::string control = write("control", std::string("key 1 \x1b[31m\x07\n"));
  const std::string killed = write("killed", "ticks 1 at 3\nend ticks 1 signal 9 at 5\n");
  struct Case {
    std::string path;
    std::string says;  // what the line holds after "realmode: "
  };
  const Case cases[] = {
      {"/dev/zero",
       "/dev/zero: line 1: longer than 4096 bytes: "
       "\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"..."},
      {dir, "cannot read the machine script " + dir + ": Is a directory"},
      {"/proc/self/mem", "cannot read the machine script /proc/self/mem: Input/output error"},
      {dir + "/none", "cannot read the machine script " + dir + "/none: No such file or directory"},
      {megabyte_line,
       megabyte_line + ": line 2: longer than 4096 bytes: \"" + std::string(40, 'k') + "\"..."},
      {ten_mib, ten_mib + ": line 838861: the script goes on past 8 MiB"},
      {control, control + ": line 1: not a key: \"\\x1b[31m\\x07\""},
      {killed, killed + ": line 2: no run on the host ends by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome r = run({kWashcycle}, {"REALMODE_VM=" + c.path});
    ASSERT_TRUE(r.ended) << "still running after 10 s";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "realmode: " + c.says + "\n");
    EXPECT_EQ(r.out, "");  // no transcript of a run that never began
  }
}

TEST_F(BadScript, APipeAndAFifoWhoseWriterComesLaterAreReadToTheirEnd) {
  // As the shell's <(…) gives it: /dev/fd/N, a pipe.
  const Outcome piped =
      run({"/bin/bash", "-c",
           "REALMODE_VM=<(printf 'key 0 esc\\nkey 10 x\\nstdin empty\\n') exec " + kWashcycle},
          {});
  ASSERT_TRUE(piped.ended);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("write @100 console \"konec\\r\\n\"\nread @100 file \"\"\n"
                           "end @100: the program returned\n"),
            std::string::npos)
      << piped.out;

  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);  // the program waits in its open meanwhile
    std::ofstream(fifo) << "stdin empty\n";
  });
  const Outcome fed = run({kWashcycle}, {"REALMODE_VM=" + fifo});
  writer.join();
  ASSERT_TRUE(fed.ended);
  EXPECT_EQ(fed.status, 0) << fed.err;
  EXPECT_NE(fed.out.find("end @90: the program returned\n"), std::string::npos) << fed.out;
}

using OneFileTwice = RunDir;

// Two variables naming one file, however the paths spell it, are refused before anything is
// opened: one line naming both, status 2, and the files as they were, made by nothing.
TEST_F(OneFileTwice, IsRefusedAndLeavesEveryFileAsItWas) {
  const std::string script_text = "# a script\nkey 5 esc\nkey 9 a\nstdin empty\n";
  const std::string old_text = "what an earlier run left\n";
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  struct Case {
    const char* program;  // run in the scratch directory, so that a path may be relative
    std::vector<std::string> env;
    std::string said;           // after "realmode: "
    std::string redirect = "";  // where the shell sends standard output, if not to the test's file
  };
  const Case cases[] = {
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_TRACE=s"},
       "REALMODE_VM (s) and REALMODE_TRACE (s) name the same file"},
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_TRANSCRIPT=./s"},
       "REALMODE_VM (s) and REALMODE_TRANSCRIPT (./s) name the same file"},
      {"washcycle",  // the script is read through a link, which leads to s
       {"REALMODE_VM=link", "REALMODE_TRANSCRIPT=" + dir + "/s"},
       "REALMODE_VM (link) and REALMODE_TRANSCRIPT (" + dir + "/s) name the same file"},
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_RECORD=sub/../s"},
       "REALMODE_VM (s) and REALMODE_RECORD (sub/../s) name the same file"},
      {"keycode",  // a second name for one inode
       {"REALMODE_TRACE=old", "REALMODE_TRANSCRIPT=hard"},
       "REALMODE_TRACE (old) and REALMODE_TRANSCRIPT (hard) name the same file"},
      {"keycode",  // not there yet: one name in one directory
       {"REALMODE_TRACE=sub/../new", "REALMODE_RECORD=./new"},
       "REALMODE_TRACE (sub/../new) and REALMODE_RECORD (./new) name the same file"},
      {"keycode",  // not there yet, in a directory reached through a link
       {"REALMODE_TRANSCRIPT=here/new", "REALMODE_RECORD=" + dir + "//new"},
       "REALMODE_TRANSCRIPT (here/new) and REALMODE_RECORD (" + dir + "//new) name the same file"},
      // The virtual machine's transcript goes to standard output where no file is named for it.
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_TRACE=old"},
       "REALMODE_TRACE (old) and standard output (the transcript) name the same file",
       ">> old"},
      {"washcycle",
       {"REALMODE_VM=s"},
       "REALMODE_VM (s) and standard output (the transcript) name the same file",
       ">> s"},
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_TRACE=/dev/stdout"},
       "REALMODE_TRACE (/dev/stdout) and standard output (the transcript) name the same file",
       ">> old"},
      // A descriptor named is the file it holds.
      {"washcycle",
       {"REALMODE_VM=s", "REALMODE_TRACE=/dev/fd/1", "REALMODE_TRANSCRIPT=/dev/stdout"},
       "REALMODE_TRACE (/dev/fd/1) and REALMODE_TRANSCRIPT (/dev/stdout) name the same file"},
      {"keycode",
       {"REALMODE_TRACE=/dev/stdout", "REALMODE_RECORD=old"},
       "REALMODE_TRACE (/dev/stdout) and REALMODE_RECORD (old) name the same file",
       ">> old"},
      {"washcycle",
       {"REALMODE_VM=/dev/fd/5", "REALMODE_TRANSCRIPT=s"},
       "REALMODE_VM (/dev/fd/5) and REALMODE_TRANSCRIPT (s) name the same file",
       "5< s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::filesystem::remove_all(dir + "/here");
    for (const char* name : {"s", "link", "old", "hard", "new"}) unlink((dir + "/" + name).c_str());
    write("s", script_text);
    write("old", old_text);
    ASSERT_EQ(symlink("s", (dir + "/link").c_str()), 0);
    ASSERT_EQ(link((dir + "/old").c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir + "/here").c_str()), 0);
    const std::string binary = std::string(c.program) == "washcycle" ? kWashcycle : kKeycode;
    const Outcome r =
        run({"/bin/sh", "-c", "cd '" + dir + "' && exec " + binary + " " + c.redirect}, c.env);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "realmode: " + c.said + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir + "/s"), script_text);
    EXPECT_EQ(read_file(dir + "/old"), old_text);
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
  }
}

TEST_F(OneFileTwice, ACharacterDeviceMayBeNamedByTwo) {
  const std::string script = write("returns", "stdin empty\n");
  const Outcome r = run({kWashcycle}, {"REALMODE_VM=" + script, "REALMODE_TRACE=/dev/null",
                                       "REALMODE_TRANSCRIPT=/dev/null"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Standard output, where the transcript goes, too.
  const Outcome to_null = run({"/bin/sh", "-c", "exec " + kWashcycle + " > /dev/null"},
                              {"REALMODE_VM=" + script, "REALMODE_TRACE=/dev/stdout"});
  ASSERT_TRUE(to_null.ended);
  EXPECT_EQ(to_null.status, 0);
  EXPECT_EQ(to_null.err, "");
}

// The virtual machine records nothing: the file REALMODE_RECORD names is refused unopened.
TEST_F(OneFileTwice, ARecordingOnTheVirtualMachineIsRefusedBeforeItsFileIsOpened) {
  const std::string script = write("returns", "stdin empty\n");
  const std::string old = write("old", "what an earlier run left\n");
  const Outcome r = run({kWashcycle}, {"REALMODE_VM=" + script, "REALMODE_RECORD=" + old});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(read_file(old), "what an earlier run left\n");
}

using RefusedFile = RunDir;

// Every file is checked before any is emptied or made: where one of them cannot be written, the
// run is refused with one line naming it, and every other file stays as it was, its text and its
// mode, and none is left made.
TEST_F(RefusedFile, LeavesEveryOtherFileAsItWas) {
  const std::string old_text = "what an earlier run left\n";
  struct Case {
    std::vector<std::string> env;
    std::string said;  // after "realmode: "
  };
  const Case cases[] = {
      {{"REALMODE_TRACE=old", "REALMODE_TRANSCRIPT=" + dir + "/no/dir/x"},
       "cannot write the transcript to " + dir +
           "/no/dir/x (REALMODE_TRANSCRIPT): No such file or "
           "directory"},
      {{"REALMODE_TRACE=new", "REALMODE_TRANSCRIPT=old", "REALMODE_RECORD=" + dir},
       "cannot write the recording to " + dir + " (REALMODE_RECORD): Is a directory"},
      {{"REALMODE_TRACE=old", "REALMODE_TRANSCRIPT=new", "REALMODE_RECORD=link"},
       "cannot write the recording to link (REALMODE_RECORD): it is a symbolic link"},
      {{"REALMODE_TRACE=new", "REALMODE_RECORD=/dev/fd/7"},
       "cannot write the recording to /dev/fd/7 (REALMODE_RECORD): Bad file descriptor"},
      {{"REALMODE_TRACE=old", "REALMODE_RECORD=/dev/fd/0"},
       "cannot write the recording to /dev/fd/0 (REALMODE_RECORD): it is not open for writing"},
      {{"REALMODE_TRACE=new", "REALMODE_TRANSCRIPT=/proc/self/fd/1"},
       "cannot write the transcript to /proc/self/fd/1 (REALMODE_TRANSCRIPT): it is a symbolic "
       "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    for (const char* name : {"old", "new", "link"}) unlink((dir + "/" + name).c_str());
    write("old", old_text);
    ASSERT_EQ(chmod((dir + "/old").c_str(), 0644), 0);
    ASSERT_EQ(symlink("elsewhere", (dir + "/link").c_str()), 0);
    const Outcome r = run({"/bin/sh", "-c", "cd '" + dir + "' && exec " + kKeycode}, c.env);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "realmode: " + c.said + "\n");
    EXPECT_EQ(read_file(dir + "/old"), old_text);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
  }
}

using NamedDescriptor = RunDir;

// /dev/stdout, /dev/stderr and /dev/fd/N are the descriptors they name, as the shell opened them:
// a file is written where it stands (after what it held, where the shell appends), a pipe as it
// comes.
TEST_F(NamedDescriptor, IsWrittenAsTheShellOpenedIt) {
  const std::string script = write("returns", "stdin empty\n");
  const std::string transcript_begins = "machine: virtual\nstart: 00:00:00";
  const std::string trace_begins = "realmode trace: washcycle on the virtual machine";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string shell;  // run by /bin/bash in the scratch directory
    std::string file;   // where it went, from the scratch directory ("stdout", "stderr": the run's)
    std::string begins;
  };
  const Case cases[] = {
      {"transcript to standard output",
       {"REALMODE_TRANSCRIPT=/dev/stdout"},
       "",
       "stdout",
       transcript_begins},
      {"transcript to standard error",
       {"REALMODE_TRANSCRIPT=/dev/stderr"},
       "",
       "stderr",
       transcript_begins},
      {"trace to standard output",
       {"REALMODE_TRACE=/dev/stdout", "REALMODE_TRANSCRIPT=t"},
       "",
       "stdout",
       trace_begins},
      {"transcript to descriptor 5, appended",
       {"REALMODE_TRANSCRIPT=/dev/fd/5"},
       "5>> five",
       "five",
       "kept\n" + transcript_begins},
      {"trace to a pipe",
       {"REALMODE_TRACE=/dev/stdout", "REALMODE_TRANSCRIPT=t"},
       "| cat > piped",
       "piped",
       trace_begins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("five", "kept\n");
    std::vector<std::string> env = c.env;
    env.push_back("REALMODE_VM=" + script);
    const Outcome r = run(
        {"/bin/bash", "-c", "set -o pipefail; cd '" + dir + "' && " + kWashcycle + " " + c.shell},
        env);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir + "/" + c.file);
    EXPECT_EQ(text.substr(0, c.begins.size()), c.begins) << text;
    EXPECT_NE(text.find("the program returned"), std::string::npos) << text;  // whole
  }
}

// A file a run writes never takes the place of a closed standard descriptor: the program's own
// output, which goes to standard output, is lost there, as it would be, and the trace holds only
// its own lines.
TEST_F(NamedDescriptor, AFileNeverStandsWhereStandardOutputWasClosed) {
  const std::string trace = dir + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace, "XDG_RUNTIME_DIR=" + dir};
  e2e::PtySession s({"/bin/sh", "-c", "exec " + kWashcycle + " >&- < /dev/null"}, options);
  ASSERT_TRUE(s.wait_exit(15s)) << s.screen_dump();
  const std::string text = read_file(trace);
  ASSERT_NE(text.find("write to handle  BX=0001"), std::string::npos) << text;
  for (const std::string& line : lines_of(text)) {
    EXPECT_TRUE(line.rfind("realmode trace: ", 0) == 0 || line.rfind(" ", 0) == 0) << line;
  }
}

using LostFile = RunDir;

TEST_F(LostFile, ATraceOrTranscriptThatCouldNotBeWrittenSaysSoOnceAndTheStatusStays) {
  const std::string returns = write("returns", "stdin empty\n");  // ends with status 0
  const std::string breaks = write("breaks", "key 30 ctrl-c\n");  // ends with status 130
  const std::string full = ": No space left on device";
  struct Case {
    std::string name;
    std::vector<std::string> env;
    Out out;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"trace",
       {"REALMODE_TRACE=/dev/full"},
       Out::file,
       {"realmode: could not write all of the trace to /dev/full (REALMODE_TRACE)" + full}},
      {"transcript",
       {"REALMODE_TRANSCRIPT=/dev/full"},
       Out::file,
       {"realmode: could not write all of the transcript to /dev/full (REALMODE_TRANSCRIPT)" +
        full}},
      {"transcript to a full standard output",
       {},
       Out::dev_full,
       {"realmode: could not write all of the transcript to standard output" + full}},
      {"transcript to a closed standard output",
       {},
       Out::closed,
       {"realmode: could not write all of the transcript to standard output: Bad file "
        "descriptor"}},
      {"trace and transcript",
       {"REALMODE_TRACE=/dev/full", "REALMODE_TRANSCRIPT=/dev/full"},
       Out::file,
       {"realmode: could not write all of the trace to /dev/full (REALMODE_TRACE)" + full,
        "realmode: could not write all of the transcript to /dev/full (REALMODE_TRANSCRIPT)" +
            full}},
  };
  for (const std::string& script : {returns, breaks}) {
    const Outcome plain = run({kWashcycle}, {"REALMODE_VM=" + script});
    ASSERT_TRUE(plain.ended);
    ASSERT_EQ(plain.err, "");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", " + script);
      std::vector<std::string> env = c.env;
      env.push_back("REALMODE_VM=" + script);
      const Outcome r = run({kWashcycle}, env, c.out);
      ASSERT_TRUE(r.ended);
      EXPECT_EQ(r.status, plain.status);
      EXPECT_EQ(lines_of(r.err), c.said);
    }
  }
}

TEST_F(LostFile, ARecordingOnTheHostThatCouldNotBeWrittenSaysSoAfterWhatEndedTheRun) {
  // Without a terminal keycode ends at once with its own message and status.
  const Outcome plain = run({kKeycode}, {});
  ASSERT_TRUE(plain.ended);
  const std::vector<std::string> plain_lines = lines_of(plain.err);
  ASSERT_EQ(plain_lines.size(), 1u) << plain.err;

  const Outcome r = run({kKeycode}, {"REALMODE_RECORD=/dev/full", "REALMODE_TRACE=/dev/full"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                plain_lines[0],
                "realmode: could not write all of the trace to /dev/full (REALMODE_TRACE): No "
                "space left on device",
                "realmode: could not write all of the recording to /dev/full (REALMODE_RECORD): "
                "No space left on device"}));
}

TEST_F(LostFile, AtATerminalTheLossIsSaidBelowTheProgramsScreenOnceItIsTheShellsAgain) {
  e2e::Options options;
  options.env = {"REALMODE_TRACE=/dev/full", "XDG_RUNTIME_DIR=" + dir};
  e2e::PtySession s({kKeycode}, options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.row(0), " 97") << s.screen_dump();  // the program's screen, untouched
  // From the first column of the line below it, wrapped at the terminal's width.
  EXPECT_EQ(s.row(1) + s.row(2),
            "realmode: could not write all of the trace to /dev/full (REALMODE_TRACE): No space "
            "left on device")
      << s.screen_dump();
}

}  // namespace
