// The text-console library: the few C-library and console operations the programs use, over DOS
// and the BIOS.
#pragma once

namespace pc::console {

// Writes a fixed text to standard output, each "\n" as CR LF. At the console the text is on the
// screen when the call returns; redirected, it is buffered and written at the latest at exit. A
// text that cannot be written is lost.
void write_text(const char* text);

// Reads one character of standard input. At the console this waits for a line ended with Enter;
// at the end of redirected input it returns -1 at once.
int read_char();

}  // namespace pc::console
