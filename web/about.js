// What the run page says of each program above its screen: what it shows, in a line, and its keys.
export const about = {
  washcycle: {
    purpose: "The timed phases of a water process, one line as each begins: filling, four direction " +
      "marks (> and <), draining, konec. Its own handler on vector 1Ch counts the timer's ticks.",
    keys: "ESC pauses the count and another key resumes it; after konec, type a line and press Enter " +
      "to end it. Ctrl-C breaks it off.",
  },
  tickrace: {
    purpose: "The battery-backed real-time clock (row 9) above the time of day DOS keeps from timer " +
      "ticks (row 10). Given a count, it loads the timer with it, and the DOS clock runs ahead.",
    keys: "A key with a character ends it, and stays waiting for the next program; Ctrl-C breaks it off.",
  },
  keyecho: {
    purpose: "The last two decimal digits of each key's character code, in row 1, columns 1 and 2, " +
      "in colour text mode.",
    keys: "Every key shows its code; ESC ends it once its own 27 is shown.",
  },
  keycode: {
    purpose: "Each key's character code in decimal at the top left, on a screen it clears for each key.",
    keys: "Keys without a character code change nothing; ESC ends it without being shown.",
  },
};
