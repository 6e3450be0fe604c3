// The machine's timer state kept between programs: round trip, a fresh machine for every kind of
// damaged, foreign or unsafe file, and the step named where a state cannot be kept.
#include "pc/host/machine_state.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/scratch_files.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// Runs every test in a scratch directory of its own: XDG_RUNTIME_DIR is pointed there before the
// test body, so saves and loads work on root/realmode/machine and not on the state of the user
// running the tests.
struct MachineStateTest : ::testing::Test {
  void SetUp() override { setenv("XDG_RUNTIME_DIR", root.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  std::string file() const { return root + "/realmode/machine"; }
  // Must stay declared before root: members are initialised in declaration order, and root takes
  // its value from scratch.path().
  testfiles::ScratchDir scratch;
  std::string root = scratch.path();
};

TEST_F(MachineStateTest, WhatIsSavedIsLoadedBackFromAPrivateDirectory) {
  TimerState none;
  EXPECT_FALSE(load_timer_state(none));  // nothing yet: a fresh machine
  save_timer_state(TimerState{32768, 123456789, 1000});
  TimerState got;
  ASSERT_TRUE(load_timer_state(got));
  EXPECT_EQ(got.count, 32768u);
  EXPECT_EQ(got.epoch_ns, 123456789);
  EXPECT_EQ(got.bios_ticks, 1000u);
  // The mask 0777 drops the file type bits from st_mode, leaving the permissions: owner only for
  // both the directory and the file.
  struct stat st;
  ASSERT_EQ(stat((root + "/realmode").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MachineStateTest, DamagedOrForeignFilesGiveAFreshMachine) {
  save_timer_state(TimerState{1000, 5, 6});
  const std::string good = testfiles::read_file(file());
  struct Case {
    const char* what;
    std::string text;
  };
  std::string other_boot = good;
  other_boot.replace(other_boot.find("boot ") + 5, 8, "00000000");
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbage", "\x01\x02 not a machine \xff"},
      {"empty", ""},
      {"from another boot", other_boot},
      {"count out of range", std::string(good).replace(good.find("count 1000"), 10, "count 99999")},
      {"count 0", std::string(good).replace(good.find("count 1000"), 10, "count 0")},
      {"count not whole", std::string(good).replace(good.find("count 1000"), 10, "count 1.5")},
      {"count negative", std::string(good).replace(good.find("count 1000"), 10, "count -1000")},
      {"trailing junk", good + "more\n"},
  };
  for (const Case& c : cases) {
    std::ofstream(file(), std::ios::trunc) << c.text;
    chmod(file().c_str(), 0600);
    TimerState got;
    EXPECT_FALSE(load_timer_state(got)) << c.what;
  }
  std::ofstream(file(), std::ios::trunc) << good;
  chmod(file().c_str(), 0644);
  TimerState got;
  EXPECT_FALSE(load_timer_state(got)) << "a file others may write";
  chmod(file().c_str(), 0600);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file().c_str(), 12345, 12345), 0);
    EXPECT_FALSE(load_timer_state(got)) << "someone else's file";
  }
}

// A state is taken up only where it was loaded no later than now on this boot's monotonic clock:
// one from a moment yet to come would hold every tick back until then.
TEST_F(MachineStateTest, AStateLoadedAtAMomentYetToComeGivesAFreshMachine) {
  constexpr int64_t kNow = 50'000'000'000;
  struct Case {
    int64_t epoch_ns;
    bool taken;
  };
  for (const Case c : {Case{kNow - 1, true}, Case{kNow, true}, Case{kNow + 1, false},
                       Case{kNow + 3'600'000'000'000, false}, Case{INT64_MAX, false}}) {
    ASSERT_FALSE(save_timer_state(TimerState{32768, c.epoch_ns, 1000}));
    TimerState got;
    EXPECT_EQ(load_timer_state(got, kNow), c.taken) << c.epoch_ns;
  }
  // Without a moment given, now is the host's clock: a state loaded an hour from now is refused.
  ASSERT_FALSE(save_timer_state(TimerState{32768, host_clock_ns() + 3'600'000'000'000, 1000}));
  TimerState got;
  EXPECT_FALSE(load_timer_state(got));
  ASSERT_FALSE(save_timer_state(TimerState{32768, host_clock_ns(), 1000}));
  EXPECT_TRUE(load_timer_state(got));
}

TEST_F(MachineStateTest, ALinkInThePlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  save_timer_state(TimerState{1000, 5, 6});
  const std::string target = root + "/elsewhere";
  // The link leads to a complete state that this process itself saved, so the load fails because
  // of the link and not because of what it points to.
  fs::rename(file(), target);
  fs::create_symlink(target, file());
  TimerState got;
  EXPECT_FALSE(load_timer_state(got));
  save_timer_state(TimerState{2000, 7, 8});
  EXPECT_NE(testfiles::read_file(target).find("count 1000"), std::string::npos)
      << "the link's target was written";
  // The save put a regular file where the link was; is_symlink looks at the path itself and does
  // not follow it.
  EXPECT_FALSE(fs::is_symlink(file()));
  ASSERT_TRUE(load_timer_state(got));
  EXPECT_EQ(got.count, 2000u);
}

TEST_F(MachineStateTest, ADirectoryThatIsALinkOrOpenToOthersIsNotUsed) {
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/realmode");
  EXPECT_EQ(machine_state_dir(), "");
  save_timer_state(TimerState{1000, 5, 6});
  EXPECT_FALSE(fs::exists(root + "/real/machine"));
  // Removes the link, not the directory it points to, so a real directory can take the name.
  fs::remove(root + "/realmode");
  fs::create_directory(root + "/realmode");
  // Set explicitly because create_directory's mode is reduced by the umask.
  chmod((root + "/realmode").c_str(), 0777);
  EXPECT_EQ(machine_state_dir(), "");
}

// Every step of keeping the state that can fail is named with its path and errno, and a state kept
// before stays as it was.
TEST_F(MachineStateTest, AStateThatCannotBeKeptNamesTheStepThatFailed) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> make;  // makes it so, given root/realmode
    std::string failed;                                // the path named, under root
    int error;
    bool kept_before = false;  // a state was kept before, and stays
  };
  // The temporary name carries the process id. The save runs in this same process, so the test can
  // work out the name beforehand and occupy it.
  const std::string temp = "/realmode/machine." + std::to_string(getpid()) + ".tmp";
  std::vector<Case> cases = {
      {"XDG_RUNTIME_DIR a file",
       [&](const std::string&) {
         std::ofstream(root + "/file") << "x";
         setenv("XDG_RUNTIME_DIR", (root + "/file").c_str(), 1);
       },
       "/file/realmode", ENOTDIR},
      {"XDG_RUNTIME_DIR missing",
       [&](const std::string&) { setenv("XDG_RUNTIME_DIR", (root + "/gone").c_str(), 1); },
       "/gone/realmode", ENOENT},
      {"the directory a file", [](const std::string& dir) { std::ofstream(dir) << "x"; },
       "/realmode", ENOTDIR},
      {"the directory a link",
       [&](const std::string& dir) {
         // The target gets the private mode 0700, which leaves the link itself as the reason to
         // refuse.
         fs::create_directory(root + "/real", root);
         chmod((root + "/real").c_str(), 0700);
         fs::create_directory_symlink(root + "/real", dir);
       },
       "/realmode", ELOOP},
      {"the directory open to others",
       [](const std::string& dir) {
         fs::create_directory(dir);
         chmod(dir.c_str(), 0777);
       },
       "/realmode", EPERM},
      {"the lock a directory",
       [](const std::string& dir) {
         // The earlier save has already created the directory here, so only the lock needs
         // replacing; fs::remove does not fail if the file is absent.
         fs::remove(dir + "/machine.lock");
         fs::create_directory(dir + "/machine.lock");
       },
       "/realmode/machine.lock", EISDIR, true},
      {"the lock a link",
       [&](const std::string& dir) {
         fs::remove(dir + "/machine.lock");
         fs::create_symlink(root + "/elsewhere", dir + "/machine.lock");
       },
       "/realmode/machine.lock", ELOOP, true},
      {"the temporary file's name taken by a directory",
       [&](const std::string&) { fs::create_directory(root + temp); }, temp, EISDIR, true},
      {"the state a directory",
       [](const std::string& dir) {
         // No state is kept before this case, so it makes the directory itself, with the mode a
         // save accepts, to get as far as the state's own name.
         fs::create_directory(dir);
         chmod(dir.c_str(), 0700);
         fs::create_directory(dir + "/machine");
       },
       "/realmode/machine", EISDIR},
  };
  // Root may write where the mode forbids it.
  if (geteuid() != 0) {
    cases.push_back({"the directory not writable",
                     [](const std::string& dir) {
                       // Mode 0500 allows entering and listing but not creating files. The lock is
                       // the path named, as it is the first file a save needs there.
                       fs::create_directory(dir);
                       chmod(dir.c_str(), 0500);
                     },
                     "/realmode/machine.lock", EACCES});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root + "/realmode";
    std::error_code ignored;
    // Each case starts from an empty root and the normal environment, since earlier cases leave
    // links and directories behind and two of them redirect XDG_RUNTIME_DIR.
    fs::remove_all(root, ignored);
    fs::create_directory(root);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    if (c.kept_before) {
      // An empty optional means the save succeeded.
      ASSERT_FALSE(save_timer_state(TimerState{1000, 5, 6}));
    }
    c.make(dir);
    const std::optional<SaveFailure> failure = save_timer_state(TimerState{2000, 7, 8});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, root + c.failed);
    EXPECT_EQ(failure->error, c.error) << std::strerror(failure->error);
    // Undoes a case's redirection so that the load looks under root again.
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    TimerState got;
    EXPECT_EQ(load_timer_state(got), c.kept_before);
    if (c.kept_before) {
      EXPECT_EQ(got.count, 1000u);
    }
    // Restores full owner access after a case that changed it, before the tree is removed; where
    // the directory was never made, the call fails without effect.
    chmod(dir.c_str(), 0700);
  }
}

// A state directory that may not be used is said to be so for what is wrong with it: a link, its
// mode, its owner; where the errno says it (not a directory), by the errno.
TEST_F(MachineStateTest, AnUnsafeDirectoryIsSaidToBeSoForWhatIsWrongWithIt) {
  const std::string dir = root + "/realmode";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string said;  // after the path and ": "
  };
  std::vector<Case> cases = {
      {"mode 0755", [&] { chmod(dir.c_str(), 0755); },
       "its mode 0755 lets others in (it must be 0700)"},
      {"mode 0701", [&] { chmod(dir.c_str(), 0701); },
       "its mode 0701 lets others in (it must be 0700)"},
      {"mode 1777", [&] { chmod(dir.c_str(), 01777); },
       "its mode 1777 lets others in (it must be 0700)"},
      {"a link",
       [&] {
         fs::remove(dir);
         fs::create_directory(root + "/real");
         chmod((root + "/real").c_str(), 0700);
         fs::create_directory_symlink(root + "/real", dir);
       },
       "it is a symbolic link"},
      {"a file",
       [&] {
         fs::remove(dir);
         std::ofstream(dir) << "x";
       },
       "Not a directory"},
  };
  if (geteuid() == 0) {
    cases.push_back({"someone else's", [&] { ASSERT_EQ(chown(dir.c_str(), 12345, 12345), 0); },
                     "its owner is uid 12345, not uid 0"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove_all(root + "/real", ignored);
    fs::create_directory(dir);
    chmod(dir.c_str(), 0700);
    c.make();
    const std::optional<SaveFailure> failure = save_timer_state(TimerState{2000, 7, 8});
    ASSERT_TRUE(failure);
    EXPECT_EQ(save_failure_message(*failure),
              "realmode: could not keep the timer count in " + dir + ": " + c.said + "\n");
    std::remove(dir.c_str());
  }
}

// Saves under a file size limit that lets the first write take a part and refuses the next, says
// what failed on standard error, and exits 0 where the state kept before is still there.
[[noreturn]] void save_with_a_small_file_size_limit() {
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, the "File too
  // large" of the message.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  // Lowers only the soft limit, to 16 bytes. Keeping the hard limit is what allows an unprivileged
  // process to raise it again below.
  const rlimit limit{16, before.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::optional<SaveFailure> failure = save_timer_state(TimerState{2000, 7, 8});
  setrlimit(RLIMIT_FSIZE, &before);  // standard error may be a file too
  if (failure) std::fputs(save_failure_message(*failure).c_str(), stderr);
  TimerState got;
  // Leaves without running exit handlers or static destructors, which belong to the test program.
  // The message is already out, as stderr is unbuffered.
  std::_Exit(load_timer_state(got) && got.count == 1000 ? 0 : 1);
}

// A write that stops short is a failure of the write, whatever the number of calls it takes.
TEST_F(MachineStateTest, AWriteThatStopsShortNamesTheTemporaryFile) {
  ASSERT_FALSE(save_timer_state(TimerState{1000, 5, 6}));
  // The statement runs in a child process, so the limit and the ignored signal never reach the
  // other tests. The child has its own process id, hence the digits pattern in the file name.
  EXPECT_EXIT(save_with_a_small_file_size_limit(), ::testing::ExitedWithCode(0),
              "^realmode: could not keep the timer count in .*/realmode/machine\\.[0-9]+\\.tmp: "
              "File too large\n$");
  // The failed save must also have removed its partly written temporary file.
  for (const auto& entry : fs::directory_iterator(root + "/realmode")) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(MachineStateTest, ProgramsSavingAtOnceLeaveOneWholeState) {
  std::vector<pid_t> children;
  for (uint32_t n = 1; n <= 8; ++n) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Each program's fields are tied together: program 3 saves {3000, 3, 3}. Eight programs of
      // 50 saves compete for the same file.
      for (int i = 0; i < 50; ++i) save_timer_state(TimerState{n * 1000, n, n});
      // Ends the child here, so that it does not go on to run the rest of the test and the
      // fixture's clean-up.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  TimerState got;
  ASSERT_TRUE(load_timer_state(got));
  EXPECT_EQ(got.count % 1000, 0u);
  // A whole state from program 3 gives 3 * 1000 == 3000; a count of 3000 beside program 5's epoch
  // would give 5000 and fail.
  EXPECT_EQ(got.epoch_ns * 1000, got.count) << "fields from different programs";
  for (const auto& entry : fs::directory_iterator(root + "/realmode")) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace pc
