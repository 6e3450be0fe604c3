// What each field of the panel beside the page's screen (panel.h) means, in a few words: the
// page's legend, and what a field says on hover or focus. Printed into the site for the page by
// web/words_js.cpp.
#pragma once

namespace pc {

struct PanelWords {
  const char* name;   // as the panel's line begins
  const char* about;  // one short sentence
};

inline constexpr PanelWords kPanelWords[] = {
    {"vector 1Ch",
     "Where the timer-tick interrupt INT 1Ch leads: the BIOS's own handler, which does nothing, or "
     "one a program installed."},
    {"timer count",
     "The 8253 timer's channel 0 divides 1193182 Hz by this count (65536 as standard) to make its "
     "ticks."},
    {"BIOS ticks",
     "The BIOS's count of timer ticks since midnight, one more at every tick (IRQ 0)."},
    {"DOS time",
     "DOS's time of day, worked out from the BIOS ticks as if every tick were a standard one "
     "(18.2 a second)."},
    {"handler ticks",
     "Ticks that entered a program's own handler on vector 1Ch, paused or not."},
    {"service calls",
     "The software interrupts and port writes the program has made so far; one call more at each "
     "step of one call."},
    {"keys waiting",
     "The keystrokes in the BIOS keyboard buffer, oldest first, which no program has read yet: "
     "each character code, and what the key is."},
    {"buffer ring",
     "The BIOS keyboard buffer as the ring it is: 16 slots in two rows of 8, each row begun by its "
     "first slot's number, a key's code in each that holds one; under them H is the head (the "
     "oldest key, read next), T the tail (where the next goes). One slot stays free, so 15 keys "
     "fill it."},
    {"keys outside",
     "Keys typed while the buffer was full, waiting outside it in order, nothing lost."},
    {"video mode", "The display's mode: 3 is 80 × 25 colour text, 2 the same in black and white."},
    {"cursor", "Where the BIOS's cursor stands, counted from 0 at the top left."},
    {"program", "What the program is doing: running, waiting for a key or a line, or ended."},
};

}  // namespace pc
