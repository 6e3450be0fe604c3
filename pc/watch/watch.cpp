#include "pc/watch/watch.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/watch/output_file.h"
#include "pc/watch/record.h"
#include "pc/watch/same_file.h"
#include "pc/watch/trace.h"
#include "pc/watch/transcript.h"

namespace pc {
namespace {

// The path the variable `name` gives, or null where it is unset or empty.
const char* named(const char* name) {
  const char* path = std::getenv(name);
  return path && *path ? path : nullptr;
}

// Ends the program where two of the variables that name the run's files name one file, or one of
// them names the file that standard output leads to where the virtual machine's transcript goes
// there: written twice it would interleave, and the script would be emptied before it is read.
// Nothing has been opened yet, so every file stays as it was.
void refuse_one_file_named_twice(const char* script) {
  struct Named {
    std::string said;  // "REALMODE_TRACE (out.txt)"
    FileIdentity file;
  };
  std::vector<Named> files;
  const auto add = [&](const char* variable, const char* path) {
    if (path) files.push_back({std::string(variable) + " (" + path + ")", identify_file(path)});
  };
  add("REALMODE_VM", script);
  add("REALMODE_TRACE", named("REALMODE_TRACE"));
  add("REALMODE_TRANSCRIPT", named("REALMODE_TRANSCRIPT"));
  add("REALMODE_RECORD", named("REALMODE_RECORD"));
  if (script && !named("REALMODE_TRANSCRIPT"))
    files.push_back({"standard output (the transcript)", identify_descriptor(STDOUT_FILENO)});
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (!same_file(files[i].file, files[j].file)) continue;
      std::fprintf(stderr, "realmode: %s and %s name the same file\n", files[i].said.c_str(),
                   files[j].said.c_str());
      std::_Exit(2);
    }
  }
}

// The file a variable names, opened, and what it is for.
struct NamedFile {
  const char* variable;
  const char* what;  // "trace"
  const char* path;
  std::unique_ptr<OutputFile> file;
};

// Says that the file cannot be written, takes away the files this run made, and ends the
// program.
[[noreturn]] void refuse(const NamedFile& failed, const std::string& error,
                         std::array<NamedFile, 3>& files) {
  std::fprintf(stderr, "realmode: cannot write the %s to %s (%s): %s\n", failed.what, failed.path,
               failed.variable, error.c_str());
  for (NamedFile& f : files) {
    if (f.file) f.file->discard();
  }
  std::_Exit(2);
}

// Opens the files the variables name, each checked before any is emptied, so that one that cannot
// be written leaves every other as it was; or ends the program saying why one cannot be.
std::array<NamedFile, 3> open_named_files() {
  std::array<NamedFile, 3> files = {{
      {"REALMODE_TRACE", "trace", named("REALMODE_TRACE"), nullptr},
      {"REALMODE_TRANSCRIPT", "transcript", named("REALMODE_TRANSCRIPT"), nullptr},
      {"REALMODE_RECORD", "recording", named("REALMODE_RECORD"), nullptr},
  }};
  std::string error;
  for (NamedFile& f : files) {
    if (!f.path) continue;
    f.file = std::make_unique<OutputFile>(
        f.path, std::string("the ") + f.what + " to " + f.path + " (" + f.variable + ")", error);
    if (!f.file->open()) refuse(f, error, files);
  }
  for (NamedFile& f : files) {
    if (f.file && !f.file->empty_for_run(error)) refuse(f, error, files);
  }
  return files;
}

}  // namespace

std::unique_ptr<Observer> Watch::as_one(std::unique_ptr<Watch> watch) {
  if (watch->observers_.empty()) return nullptr;
  if (watch->observers_.size() == 1) return std::move(watch->observers_.front());
  return watch;
}

std::unique_ptr<Observer> watch_open(const char* script) {
  refuse_one_file_named_twice(script);
  if (script && named("REALMODE_RECORD")) {
    std::fputs(
        "realmode: REALMODE_RECORD records a run on the host machine; a run on the virtual "
        "machine is its script already\n",
        stderr);
    std::_Exit(2);
  }
  std::array<NamedFile, 3> files = open_named_files();
  auto trace_file = std::move(files[0].file);
  auto transcript_file = std::move(files[1].file);
  auto record_file = std::move(files[2].file);
  auto w = std::make_unique<Watch>();
  if (trace_file) w->add(std::make_unique<Trace>(std::move(trace_file)));
  if (transcript_file) {
    // On the host the transcript is written out as calls come, like the trace and the recording;
    // on the virtual machine as its buffer fills and at the end, which spares each call a reading
    // of the clock.
    w->add(std::make_unique<Transcript>(std::move(transcript_file), /*as_calls_come=*/!script));
  } else if (script) {
    w->add(std::make_unique<Transcript>(
        std::make_unique<OutputFile>("the transcript to standard output"), false));
  }
  if (record_file) w->add(std::make_unique<Recorder>(std::move(record_file)));
  return Watch::as_one(std::move(w));
}

}  // namespace pc
