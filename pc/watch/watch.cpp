#include "pc/watch/watch.h"

#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// Ends the program where two of the variables that name the run's files name one file: written
// twice it would interleave, and the script would be emptied before it is read. Nothing has been
// opened yet, so every file stays as it was.
void refuse_one_file_named_twice(const char* script) {
  struct Named {
    const char* variable;
    const char* path;
    FileIdentity file;
  };
  Named files[4];
  int count = 0;
  const auto add = [&](const char* variable, const char* path) {
    if (path) files[count++] = {variable, path, identify_file(path)};
  };
  add("REALMODE_VM", script);
  add("REALMODE_TRACE", named("REALMODE_TRACE"));
  add("REALMODE_TRANSCRIPT", named("REALMODE_TRANSCRIPT"));
  add("REALMODE_RECORD", named("REALMODE_RECORD"));
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (!same_file(files[i].file, files[j].file)) continue;
      std::fprintf(stderr, "realmode: %s (%s) and %s (%s) name the same file\n", files[i].variable,
                   files[i].path, files[j].variable, files[j].path);
      std::_Exit(2);
    }
  }
}

// Opens the file the variable `name` names, or ends the program saying why it cannot.
std::unique_ptr<OutputFile> open_named(const char* name, const char* what) {
  const char* path = named(name);
  if (!path) return nullptr;
  std::string error;
  auto file = std::make_unique<OutputFile>(
      path, std::string("the ") + what + " to " + path + " (" + name + ")", error);
  if (!file->open()) {
    std::fprintf(stderr, "realmode: cannot write the %s to %s (%s): %s\n", what, path, name,
                 error.c_str());
    std::_Exit(2);
  }
  return file;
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
  auto trace_file = open_named("REALMODE_TRACE", "trace");
  auto transcript_file = open_named("REALMODE_TRANSCRIPT", "transcript");
  auto record_file = open_named("REALMODE_RECORD", "recording");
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
