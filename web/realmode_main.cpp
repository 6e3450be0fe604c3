// The main of the page's one module (realmode.js, realmode.wasm), which holds the four programs
// over one platform, each compiled from its own sources with its main renamed by the form it takes
// (rename_main.sh). The page starts the module with the program's name as argv[0], as it starts a
// program's own module, and this runs that program's main.
#include <cstdio>
#include <cstring>

#include "realmode_programs.h"

// Each program's main in both forms a main may take: the one its source defines is found at the
// link, the other stays a weak symbol with no address.
#define REALMODE_DECLARE_MAIN(name)                                  \
  extern "C" [[gnu::weak]] int realmode_main_void_##name();          \
  extern "C" [[gnu::weak]] int realmode_main_args_##name(int argc, char** argv);
REALMODE_EACH_PROGRAM(REALMODE_DECLARE_MAIN)

namespace {

struct Program {
  const char* name;
  int (*bare)();
  int (*with_arguments)(int, char**);
};

#define REALMODE_PROGRAM_ROW(name) {#name, realmode_main_void_##name, realmode_main_args_##name},
const Program programs[] = {REALMODE_EACH_PROGRAM(REALMODE_PROGRAM_ROW)};

}  // namespace

int main(int argc, char** argv) {
  const char* named = argc > 0 ? argv[0] : "";
  for (const Program& program : programs) {
    if (std::strcmp(named, program.name) != 0) continue;
    if (program.bare) return program.bare();
    if (program.with_arguments) return program.with_arguments(argc, argv);
  }
  std::fprintf(stderr, "realmode: this module holds no program named \"%s\"\n", named);
  return 2;
}
