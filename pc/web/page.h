// What the web backend asks of the page it runs in: the browser's clocks, the keys the page has
// queued, the rows it draws, a sleep that gives the page the thread, and the timer state the page
// keeps between programs, and what the program starts with. Each is a call of one member of
// `Module.realmode` (page.cpp), which the page sets up before the program starts (web/bridge.js).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc::page {

// Milliseconds since local midnight by the browser's clock (JS Date), with the milliseconds.
double local_time_ms();
// Milliseconds since 1970 by the browser's clock, for what outlasts one page.
double wall_ms();
// The time of day, in milliseconds since midnight, that the page sets the machine's clock to at
// power-on (its time=), or -1 where the machine reads the browser's.
double start_time_ms();

// The next PC character code the page has queued, or -1 where none waits; whether one waits.
int take_key();
bool key_waiting();
// The next code queued, left in the queue, or -1.
int next_key();
// Every code queued, oldest first, left in the queue; how many.
std::vector<uint8_t> keys_queued();
int key_count();
// The page's Stop has been pressed.
bool stop_asked();

// Hands row `row` of the screen to the page, as UTF-8.
void draw_row(int row, const char* utf8);
// Hands the page the machine's panel, lines of text; whether the page shows it (hidden, it is not
// worked out at all).
void draw_panel(const char* text);
bool panel_shown();
// Hands the page more of the trace's text, whole lines.
void trace_text(const char* text);
// Hands the page more of the transcript's text, which it keeps for the end.
void transcript_text(const char* text);
// Hands the page more of the recording's text, which it keeps for the end.
void recording_text(const char* text);

// Gives the page the thread for `ms` milliseconds at most, or until a key comes; 0 only lets the
// page run what waits for it (a message posted to itself, which no timer clamp delays).
void sleep(double ms);
// Milliseconds by the machine's clock since the page last had the thread.
double since_page_ran_ms();

// A break point has held the machine: the words for it (break_words). The break points the page
// sets at the start: a bit for each BreakKind in `kinds`, the service's interrupt and AH; false
// where it sets none.
void broke(const char* words);
bool break_points(uint8_t& kinds, uint8_t& number, uint8_t& ah);
// How the page's controls hold the machine's time as it starts: paused, and the speed num/den.
bool time_controls(bool& paused, int& num, int& den);

// The keys the run left unread, named (unread_keys_text), told before its end.
void unread(const char* text);
// The program has ended: how (the transcript's words) and with what exit status.
void ended(const char* why, int status);
// The program could not start: the one line that says why, as standard error would have it.
void refused(const char* line);

// The timer state a program left behind: its count, the wall-clock time (wall_ms) it was loaded
// and the BIOS tick count then. False for a fresh machine.
bool load_timer(uint32_t& count, double& loaded_wall_ms, uint32_t& bios_ticks);
void save_timer(uint32_t count, double loaded_wall_ms, uint32_t bios_ticks);

// The program the page runs, and its arguments.
std::string program();
std::vector<std::string> arguments();
// The script a replay runs, written into the file system under its own name, so that an error
// names it as it would at the terminal: that name, or none where the page runs the program live.
std::optional<std::string> replay_script();

}  // namespace pc::page
