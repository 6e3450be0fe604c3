// The text-console library: the few C-library and console operations the programs use, over DOS
// and the BIOS.
#pragma once

#include <cstdint>

namespace pc::console {

// Writes a fixed text to standard output, each "\n" as CR LF. At the console the text is on the
// screen when the call returns; redirected, it is buffered and written at the latest at exit. A
// text that cannot be written is lost.
void write_text(const char* text);

// Reads one character of standard input. At the console this waits for a line ended with Enter;
// at the end of redirected input it returns -1 at once.
int read_char();

// Blanks the whole screen in the colours that stood at the cursor when the program started (blink
// off) and puts the cursor in the top-left corner.
void clear_screen();

// Moves the cursor to column x, row y, both counted from 1; a place off the 80 x 25 screen leaves
// the cursor where it is.
void place_cursor(int x, int y);

// A printf-style formatted write to standard output, going through as write_text does.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a character waits at standard input (DOS 0Bh); the character is not taken.
bool key_waiting();

// Reads a decimal number: white space skipped, one optional sign, digits up to the first
// non-digit; accumulated in 32 bits with wrap-around; a text without digits gives 0.
int32_t parse_number(const char* text);

// The DOS time record, in the order its fields have in memory.
struct DosTime {
  uint8_t ti_min;
  uint8_t ti_hour;
  uint8_t ti_hund;
  uint8_t ti_sec;
};

// Fills t with the DOS time of day (INT 21h 2Ch).
void get_time(DosTime& t);

}  // namespace pc::console
