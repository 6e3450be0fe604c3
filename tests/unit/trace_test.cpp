// The trace: how the writer lays out and folds what it is given, and how the catalog names the
// services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine/catalog.h"
#include "pc/script/c_quote.h"
#include "pc/watch/events.h"
#include "pc/watch/trace_writer.h"

namespace pc {
namespace {

constexpr size_t kColumns = 24;  // machine time and tick, before the event
constexpr FarPtr kHandler{0x1000, 0x0100};

// Milliseconds of machine time as the writer takes them.
int64_t ns(double ms) {
  return std::llround(ms * 1e6);
}

// Bytes a program wrote, kept for as long as the tests run: an event only borrows its text.
const std::string& kept(const std::string& text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(text);
}

// A sink that keeps the lines it is given, each checked to have come whole.
struct Lines final : ByteSink {
  std::vector<std::string> lines;
  void append(std::string_view text) override {
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    lines.emplace_back(text.substr(0, text.size() - 1));
  }
  void lose(int) override {}
};

// A writer whose lines are kept.
struct Trace {
  Lines sink;
  std::vector<std::string>& lines = sink.lines;
  TraceWriter writer{sink};

  void event(TraceEvent e, double ms, uint64_t tick) {
    e.ns = ns(ms);
    e.tick = tick;
    writer.event(e);
  }
  void ticks(uint64_t first, uint64_t last, double ms, FarPtr handler = kHandler) {
    writer.ticks(first, last, ns(ms), handler);
  }
  // What the lines say, without their columns.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(l.substr(kColumns));
    return out;
  }
};

TraceEvent call(uint8_t number, const std::function<void(Regs&)>& set_in,
                const std::function<void(Regs&)>& set_out) {
  Regs in;
  set_in(in);
  Regs out = in;
  set_out(out);
  return describe_interrupt(number, in, out);
}

TraceEvent poll() {
  return call(
      0x16, [](Regs& r) { r.ah = 0x01; }, [](Regs& r) { r.zf = true; });
}

TraceEvent write(const std::string& written) {
  const std::string& text = kept(written);
  return call(
      0x21,
      [&](Regs& r) {
        r.ah = 0x40;
        r.bx(1);
        r.cx(static_cast<uint16_t>(text.size()));
        r.buffer = const_cast<char*>(text.data());
      },
      [&](Regs& r) { r.ax(static_cast<uint16_t>(text.size())); });
}

uint8_t bcd(unsigned n) {
  return static_cast<uint8_t>(n / 10 << 4 | n % 10);
}

// One round of a loop that shows the real-time clock and the DOS clock, then asks whether a key
// waits, at `hundredths` of a second past noon.
std::vector<TraceEvent> clock_round(unsigned hundredths, bool key_waiting = false) {
  const unsigned s = hundredths / 100;
  char rtc[16], dos[16];
  std::snprintf(rtc, sizeof rtc, "%2x:%2x:%2x", 0x12, bcd(s / 60 % 60), bcd(s % 60));
  std::snprintf(dos, sizeof dos, "%2d:%2d:%2d", 12, s / 60 % 60, s % 60);
  auto cursor = [](uint8_t row) {
    return call(
        0x10,
        [=](Regs& r) {
          r.ah = 0x02;
          r.dh = row;
          r.dl = 9;
        },
        [](Regs&) {});
  };
  return {
      call(
          0x1A, [](Regs& r) { r.ah = 0x02; },
          [&](Regs& r) {
            r.ch = 0x12;
            r.cl = bcd(s / 60 % 60);
            r.dh = bcd(s % 60);
            r.dl = 0;
          }),
      cursor(8),
      write(rtc),
      call(
          0x21, [](Regs& r) { r.ah = 0x2C; },
          [&](Regs& r) {
            r.ch = 12;
            r.cl = static_cast<uint8_t>(s / 60 % 60);
            r.dh = static_cast<uint8_t>(s % 60);
            r.dl = static_cast<uint8_t>(hundredths % 100);
          }),
      cursor(9),
      write(dos),
      call(
          0x21, [](Regs& r) { r.ah = 0x0B; }, [=](Regs& r) { r.al = key_waiting ? 0xFF : 0x00; }),
  };
}

double round_ms(uint64_t round, size_t i) {
  return 55.0 * static_cast<double>(round) + 0.5 * static_cast<double>(i);
}

// Rounds `from` to `to` of the clock loop, one a tick, the clock frozen or running.
void clock_rounds(Trace& t, uint64_t from, uint64_t to, bool running, bool ticks = false) {
  for (uint64_t round = from; round <= to; ++round) {
    if (ticks && round > 0) t.ticks(round, round, round_ms(round, 0));
    const auto events = clock_round(running ? static_cast<unsigned>(round) * 5 : 0);
    for (size_t i = 0; i < events.size(); ++i) t.event(events[i], round_ms(round, i), round);
  }
}

TEST(TraceWriter, APollLoopFoldsIntoOneLineNamingItsTicks) {
  Trace t;
  for (uint64_t tick = 0; tick <= 20; ++tick) {
    if (tick > 0) t.ticks(tick, tick, 55.0 * static_cast<double>(tick));
    t.event(poll(), 55.0 * static_cast<double>(tick) + 0.125, tick);
  }
  t.event(write(">\r\n"), 1100.25, 20);
  t.writer.finish();
  EXPECT_EQ(t.lines, (std::vector<std::string>{
                         "       0.125         0  INT 16h 01h check for keystroke → ZF=1",
                         "      55.000         1  IRQ 0 → INT 1Ch 1000:0100: tick 1",
                         "      55.125         1  INT 16h 01h check for keystroke → ZF=1",
                         "    1100.125        20  … the line above ×19 more; ticks 2–20 into "
                         "1000:0100 meanwhile",
                         "    1100.250        20  INT 21h 40h write to handle  BX=0001 CX=0003 "
                         "\">\\r\\n\" → AX=0003 CF=0",
                     }));
}

TEST(TraceWriter, ALoopOfSevenFoldsOnceWrittenTwice) {
  Trace t;
  clock_rounds(t, 1, 10, false);
  t.writer.finish();
  ASSERT_EQ(t.lines.size(), 15u);
  const auto bodies = t.bodies();
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(bodies[i], bodies[i + 7]);
  EXPECT_EQ(bodies[2], "INT 21h 40h write to handle  BX=0001 CX=0008 \"12: 0: 0\" → AX=0008 CF=0");
  EXPECT_EQ(t.lines[14], "     553.000        10  … the 7 lines above ×8 more");
}

TEST(TraceWriter, ChangingValuesFoldOnceTheLoopIsWrittenEightTimes) {
  Trace t;
  clock_rounds(t, 0, 29, true, true);
  t.writer.finish();
  // Eight rounds with the ticks between them, then the fold.
  ASSERT_EQ(t.lines.size(), 8 * 7 + 7 + 1u);
  EXPECT_EQ(
      t.lines.back(),
      "    1598.000        29  … the 7 lines above ×22 more, with changing values; ticks 8–29 "
      "into 1000:0100 meanwhile");
  const auto bodies = t.bodies();
  EXPECT_EQ(bodies[7], "IRQ 0 → INT 1Ch 1000:0100: tick 1");
  EXPECT_EQ(bodies[3], "INT 21h 2Ch get time → CH=0C CL=00 DH=00 DL=00");
  EXPECT_EQ(bodies[11], "INT 21h 2Ch get time → CH=0C CL=00 DH=00 DL=05");
}

// An exact fold that meets a new value carries on only if the run has been seen eight times;
// otherwise it ends, and the repeats it stood for still count towards the eight.
TEST(TraceWriter, AnExactFoldTakesANewValueOnlyAfterEightRepeats) {
  struct Case {
    int same;  // reads of the tick count before it changes; four more follow with the new value
    std::vector<std::string> bodies;
  };
  auto read = [](uint16_t dx) {
    return call(
        0x1A, [](Regs& r) { r.ah = 0x00; }, [=](Regs& r) { r.dx(dx); });
  };
  const std::string same = "INT 1Ah 00h read tick count → CX=0000 DX=0005 AL=00";
  const std::string next = "INT 1Ah 00h read tick count → CX=0000 DX=0006 AL=00";
  for (const Case& c :
       {Case{7, {same, same, "… the line above ×5 more", next, "… the line above ×3 more"}},
        Case{8, {same, same, "… the line above ×10 more, with changing values"}}}) {
    SCOPED_TRACE(c.same);
    Trace t;
    for (int i = 0; i < c.same; ++i) t.event(read(5), i, 0);
    for (int i = 0; i < 4; ++i) t.event(read(6), c.same + i, 0);
    t.writer.finish();
    EXPECT_EQ(t.bodies(), c.bodies);
  }
}

TEST(TraceWriter, AChangedDecidingItemEndsTheFoldAfterTheRepeatsItCutShort) {
  Trace t;
  clock_rounds(t, 1, 10, false);
  const auto last = clock_round(0, true);  // a key waits
  for (size_t i = 0; i < 7; ++i) {
    if (i == 4) t.ticks(11, 11, round_ms(11, 4));
    t.event(last[i], round_ms(11, i), 11);
  }
  t.writer.finish();
  ASSERT_EQ(t.lines.size(), 14 + 1 + 6 + 1 + 1u);
  const auto bodies = t.bodies();
  EXPECT_EQ(t.lines[14], "     553.000        10  … the 7 lines above ×8 more");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bodies[15 + i], bodies[i]);
  EXPECT_EQ(bodies[19], "IRQ 0 → INT 1Ch 1000:0100: tick 11");
  for (size_t i = 4; i < 6; ++i) EXPECT_EQ(bodies[16 + i], bodies[i]);
  EXPECT_EQ(t.lines[15].substr(0, kColumns), "     605.000        11  ");  // their own time
  EXPECT_EQ(bodies[22], "INT 21h 0Bh status of standard input → AL=FF");
}

TEST(TraceWriter, TicksAreHeldUntilTheNextLineAndMergedByHandler) {
  Trace t;
  t.event(poll(), 0, 0);
  t.ticks(1, 1, 55);
  t.ticks(2, 3, 165);
  t.ticks(4, 4, 220, FarPtr{0x2000, 0x0000});
  EXPECT_EQ(t.lines.size(), 1u);
  t.event(write("x"), 221, 4);
  t.ticks(5, 5, 275, FarPtr{0x2000, 0x0000});
  t.writer.line("end");
  EXPECT_EQ(t.lines, (std::vector<std::string>{
                         "       0.000         0  INT 16h 01h check for keystroke → ZF=1",
                         "     165.000         3  IRQ 0 → INT 1Ch 1000:0100: ticks 1–3",
                         "     220.000         4  IRQ 0 → INT 1Ch 2000:0000: tick 4",
                         "     221.000         4  INT 21h 40h write to handle  BX=0001 CX=0001 "
                         "\"x\" → AX=0001 CF=0",
                         "     275.000         5  IRQ 0 → INT 1Ch 2000:0000: tick 5",
                         "end",
                     }));
}

// finish() and a line of its own close an open fold, and write the repeats and ticks after it.
TEST(TraceWriter, AnOpenFoldIsClosedByFinishOrALine) {
  for (const bool by_line : {false, true}) {
    SCOPED_TRACE(by_line ? "line" : "finish");
    Trace t;
    clock_rounds(t, 1, 3, false);
    const auto round = clock_round(0);
    t.event(round[0], round_ms(4, 0), 4);
    t.event(round[1], round_ms(4, 1), 4);
    t.ticks(5, 5, 275);
    const auto bodies = t.bodies();
    if (by_line) {
      t.writer.line("the end");
    } else {
      t.writer.finish();
    }
    std::vector<std::string> expected{
        "     168.000         3  … the 7 lines above ×1 more",
        "     220.000         4  " + bodies[0],
        "     220.500         4  " + bodies[1],
        "     275.000         5  IRQ 0 → INT 1Ch 1000:0100: tick 5",
    };
    if (by_line) expected.emplace_back("the end");
    ASSERT_GE(t.lines.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(t.lines.begin() + 14, t.lines.end()), expected);
    t.writer.finish();  // nothing is left to write
    EXPECT_EQ(t.lines.size(), 14 + expected.size());
  }
}

// A write of handle 1 whose text is borrowed from `buffer`, as a program's own buffer is.
TraceEvent write_from(const std::string& buffer) {
  return call(
      0x21,
      [&](Regs& r) {
        r.ah = 0x40;
        r.bx(1);
        r.cx(static_cast<uint16_t>(buffer.size()));
        r.buffer = const_cast<char*>(buffer.data());
      },
      [&](Regs& r) { r.ax(static_cast<uint16_t>(buffer.size())); });
}

// What folds of a loop of one write depends on the text as the line shows it: a text cut short
// shows alike whatever follows the cut, and a data text keeps the same shape while what it shows
// before its first '=' stays (or it has none).
TEST(TraceWriter, AWrittenTextFoldsAsTheLineShowsIt) {
  struct Case {
    const char* what;
    std::function<std::string(int)> text;  // the i-th write
    size_t lines;                          // lines written
    std::string last;                      // the last of them
  };
  const std::string escapes(16, '\x1b');  // 64 characters escaped: the line shows 15 of them
  const Case cases[] = {
      {"the same text", [](int) { return std::string("abc"); }, 3, "… the line above ×10 more"},
      {"cut short before what changes",
       [&](int i) { return escapes + static_cast<char>('0' + i % 10); }, 3,
       "… the line above ×10 more"},
      {"a text without '=' changing", [](int i) { return "t" + std::to_string(i % 10); }, 9,
       "… the line above ×4 more, with changing values"},
      {"a value after the same name", [](int i) { return "v=" + std::to_string(i % 10); }, 9,
       "… the line above ×4 more, with changing values"},
      {"a name before '=' changing", [](int i) { return std::to_string(i % 10) + "=v"; }, 12,
       "INT 21h 40h write to handle  BX=0001 CX=0003 \"1=v\" → AX=0003 CF=0"},
      {"'=' in some texts only",
       [](int i) { return (i % 3 == 0 ? "=" : "x") + std::to_string(i % 10); }, 12,
       "INT 21h 40h write to handle  BX=0001 CX=0002 \"x1\" → AX=0002 CF=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trace t;
    for (int i = 0; i < 12; ++i) t.event(write(c.text(i)), i, 0);
    t.writer.finish();
    ASSERT_EQ(t.lines.size(), c.lines);
    EXPECT_EQ(t.bodies().back(), c.last);
  }
}

// The writer compares later events with those it holds and writes them long after they came: it
// keeps their texts itself, whatever the program does with its buffer meanwhile.
TEST(TraceWriter, KeepsItsOwnCopyOfEachText) {
  std::string buffer;
  Trace t;
  for (int i = 0; i < 9; ++i) {
    buffer = "one";
    t.event(i % 2 == 0 ? write_from(buffer) : poll(), i, 0);
    buffer = "xyz";  // the program's next use of its buffer
  }
  // Two rounds written, two folded, and the last write held in the fold when the loop ends.
  t.event(write("end"), 9, 0);
  t.writer.finish();
  const std::string one = "INT 21h 40h write to handle  BX=0001 CX=0003 \"one\" → AX=0003 CF=0";
  const std::string poll_line = "INT 16h 01h check for keystroke → ZF=1";
  EXPECT_EQ(t.bodies(), (std::vector<std::string>{
                            one, poll_line, one, poll_line, "… the 2 lines above ×2 more", one,
                            "INT 21h 40h write to handle  BX=0001 CX=0003 \"end\" → AX=0003 CF=0",
                        }));
}

// Keystrokes and port writes fold as calls do: alike only with the same bytes from the terminal,
// the same code, the same port and byte.
TEST(TraceWriter, KeysAndPortWritesFoldWhenAlike) {
  struct Case {
    const char* what;
    std::function<TraceEvent(int)> event;  // the i-th of a loop of one event
    size_t lines;
  };
  const Case cases[] = {
      {"one key again and again", [](int) { return describe_key("\x1b[A", 0); }, 3},
      {"keys without a code from other bytes",
       [](int i) { return describe_key(i % 2 ? "\x1b[A" : "\x1bOA", 0); }, 5},
      {"one key from the script", [](int) { return describe_key("", 'a'); }, 3},
      {"keys of other codes", [](int i) { return describe_key("", static_cast<uint8_t>('a' + i)); },
       10},
      {"one byte to a port", [](int) { return describe_port(0x61, 0x03, false, 0); }, 3},
      {"counts that differ",
       [](int i) { return describe_port(0x40, 0x00, true, static_cast<uint32_t>(100 + i)); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trace t;
    for (int i = 0; i < 10; ++i) t.event(c.event(i), i, 0);
    t.writer.finish();
    EXPECT_EQ(t.lines.size(), c.lines);
  }
}

// An event as text, with a * after each data value.
std::string shown(const TraceEvent& e) {
  std::string text;
  append_event(text, e, "*");
  return text;
}

TEST(Catalog, NamesEachServiceWithTheRegistersItUses) {
  const std::string text = ">\r\n";
  const std::string escapes(70, '\x1b');
  struct Row {
    TraceEvent event;
    std::string shown;
  };
  const Row rows[] = {
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x35;
             r.al = 0x1C;
           },
           [](Regs& r) {
             r.es = 0xF000;
             r.bx(0xFF53);
           }),
       "INT 21h 35h get interrupt vector  AL=1C → ES:BX=F000:FF53"},
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x25;
             r.al = 0x1C;
             r.ds = 0x1000;
             r.dx(0x0100);
           },
           [](Regs&) {}),
       "INT 21h 25h set interrupt vector  AL=1C DS:DX=1000:0100"},
      {poll(), "INT 16h 01h check for keystroke → ZF=1"},
      {call(
           0x16, [](Regs& r) { r.ah = 0x01; },
           [](Regs& r) {
             r.zf = false;
             r.ax(0x011B);
           }),
       "INT 16h 01h check for keystroke → ZF=0 AX=011B"},
      {write(text), "INT 21h 40h write to handle  BX=0001 CX=0003* \">\\r\\n\"* → AX=0003* CF=0"},
      {write(escapes),
       "INT 21h 40h write to handle  BX=0001 CX=0046* \""
       "\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\"…* → "
       "AX=0046* CF=0"},
      {call(
           0x21,
           [&](Regs& r) {
             r.ah = 0x3F;
             r.bx(0);
             r.cx(1);
             r.buffer = const_cast<char*>("a");
           },
           [](Regs& r) { r.ax(1); }),
       "INT 21h 3Fh read from handle  BX=0000 CX=0001 → AX=0001 CF=0 \"a\"*"},
      {call(
           0x1A, [](Regs& r) { r.ah = 0x02; },
           [](Regs& r) {
             r.ch = 0x12;
             r.cl = 0x34;
             r.dh = 0x56;
             r.dl = 0;
           }),
       "INT 1Ah 02h read real-time clock time → CH=12* CL=34* DH=56* DL=00* CF=0"},
      {call(
           0x10,
           [](Regs& r) {
             r.ah = 0x02;
             r.dh = 24;
             r.dl = 79;
           },
           [](Regs&) {}),
       "INT 10h 02h set cursor position  BH=00 DH=18* DL=4F*"},
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x44;
             r.al = 0;
             r.bx(1);
           },
           [](Regs& r) { r.dx(0x82); }),
       "INT 21h 44h 00h get device information  AL=00 BX=0001 → DX=0082 CF=0"},
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x4C;
             r.al = 3;
           },
           [](Regs&) {}),
       "INT 21h 4Ch (not provided)"},
      {call(
           0x10, [](Regs& r) { r.ah = 0x08; },
           [](Regs& r) {
             r.al = 0x41;
             r.ah = 0x07;
           }),
       "INT 10h 08h read character and attribute at cursor  BH=00 → AL=41 AH=07"},
      {call(
           0x10, [](Regs& r) { r.ah = 0x0F; },
           [](Regs& r) {
             r.al = 0x03;
             r.ah = 0x50;
           }),
       "INT 10h 0Fh get video mode → AL=03 AH=50 BH=00"},
      {call(
           0x10, [](Regs& r) { r.ah = 0x03; },
           [](Regs& r) {
             r.dh = 5;
             r.dl = 7;
             r.cx(0x0607);
           }),
       "INT 10h 03h get cursor position  BH=00 → DH=05 DL=07 CX=0607"},
      {call(
           0x10,
           [](Regs& r) {
             r.ah = 0x06;
             r.bh = 0x07;
             r.dx(0x184F);
           },
           [](Regs&) {}),
       "INT 10h 06h scroll window up  AL=00 BH=07 CX=0000 DX=184F"},
      {call(
           0x10,
           [](Regs& r) {
             r.ah = 0x0A;
             r.al = 0x37;
             r.cx(1);
           },
           [](Regs&) {}),
       "INT 10h 0Ah write character at cursor  AL=37 BH=00 CX=0001"},
      {call(
           0x10,
           [](Regs& r) {
             r.ah = 0x0E;
             r.al = 0x41;
           },
           [](Regs&) {}),
       "INT 10h 0Eh teletype output  AL=41"},
      {call(
           0x10,
           [](Regs& r) {
             r.ah = 0x00;
             r.al = 0x03;
           },
           [](Regs&) {}),
       "INT 10h 00h set video mode  AL=03"},
      {call(
           0x16, [](Regs& r) { r.ah = 0x00; }, [](Regs& r) { r.ax(0x1E61); }),
       "INT 16h 00h read keystroke → AX=1E61"},
      {call(
           0x1A, [](Regs& r) { r.ah = 0x00; },
           [](Regs& r) {
             r.cx(0x0012);
             r.dx(0x3456);
             r.al = 1;
           }),
       "INT 1Ah 00h read tick count → CX=0012* DX=3456* AL=01"},
      {call(
           0x21, [](Regs& r) { r.ah = 0x0B; }, [](Regs& r) { r.al = 0xFF; }),
       "INT 21h 0Bh status of standard input → AL=FF"},
      {call(
           0x21, [](Regs& r) { r.ah = 0x2C; },
           [](Regs& r) {
             r.ch = 9;
             r.cl = 5;
             r.dh = 7;
             r.dl = 42;
           }),
       "INT 21h 2Ch get time → CH=09* CL=05* DH=07* DL=2A*"},
      // Failures: AX is the error code, and a read shows no text.
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x44;
             r.bx(9);
           },
           [](Regs& r) {
             r.cf = true;
             r.ax(6);
           }),
       "INT 21h 44h 00h get device information  AL=00 BX=0009 → AX=0006 CF=1"},
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x3F;
             r.bx(5);
             r.cx(1);
             r.buffer = const_cast<char*>("a");
           },
           [](Regs& r) {
             r.cf = true;
             r.ax(6);
           }),
       "INT 21h 3Fh read from handle  BX=0005 CX=0001 → AX=0006 CF=1"},
      // No buffer: no text.
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x40;
             r.bx(1);
             r.cx(5);
           },
           [](Regs& r) { r.ax(0); }),
       "INT 21h 40h write to handle  BX=0001 CX=0005* → AX=0000* CF=0"},
      // Functions not provided, an IOCTL whose AL chooses one among them.
      {call(
           0x21,
           [](Regs& r) {
             r.ah = 0x44;
             r.al = 0x01;
           },
           [](Regs&) {}),
       "INT 21h 44h 01h (not provided)"},
      {call(
           0x13, [](Regs& r) { r.ah = 0x02; }, [](Regs&) {}),
       "INT 13h 02h (not provided)"},
      {describe_port(0x200, 0x01, false, 0), "OUT 0200h  01h"},
      {describe_port(0x43, 0x00, false, 0), "OUT 43h  00h channel 0, counter latch"},
      {describe_port(0x43, 0xC2, false, 0), "OUT 43h  C2h read-back, not on the 8253"},
      {describe_port(0x43, 0x3B, false, 0),
       "OUT 43h  3Bh channel 0, low byte then high byte, mode 5, BCD"},
      {describe_port(0x43, 0x36, false, 0),
       "OUT 43h  36h channel 0, low byte then high byte, mode 3, binary"},
      {describe_port(0x43, 0xB6, false, 0),
       "OUT 43h  B6h channel 2, low byte then high byte, mode 3, binary"},
      {describe_port(0x40, 0x00, false, 0), "OUT 40h  00h"},
      {describe_port(0x40, 0x80, true, 32768), "OUT 40h  80h → count 32768 (36.4 ticks a second)"},
      {describe_port(0x40, 0x00, true, 65536), "OUT 40h  00h → count 65536 (18.2 ticks a second)"},
      {describe_key("\x1b", 27), "key  1b → code 27 ESC"},
      {describe_key("\x1b[A", 0), "key  1b 5b 41 → code 0"},
      {describe_key("", 'a'), "key  from the script → code 97 'a'"},
      {describe_key("", 'a', /*from_page=*/true), "key  typed in the page, IRQ 1 → code 97 'a'"},
      {describe_key("\x01", 1), "key  01 → code 1 Ctrl+A"},
      {describe_key("\t", 9), "key  09 → code 9 Tab"},
      {describe_key("\xc3\xa9", 130), "key  c3 a9 → code 130"},
      {describe_question("\x1b[c"), "host question  \"\\x1b[c\""},
      {describe_answer("\x1b[?6c", 214'000, true, false),
       "host answer  \"\\x1b[?6c\" → after 0.214 ms*"},
      {describe_answer("\x1b[?1;2c", 150'000'000, false, false),
       "host answer  \"\\x1b[?1;2c\" → after 150.000 ms*, not owed"},
      {describe_answer("\x1b[?6c", -1, false, false), "host answer  \"\\x1b[?6c\" → none asked"},
      {describe_answer("\x1b[?2;3R", 5'000, false, true), "host report  \"\\x1b[?2;3R\""},
      {describe_end("the program returned, exit status 0", FarPtr{0xF000, 0xFF53}),
       "end  the program returned, exit status 0 → vector 1Ch F000:FF53 (BIOS)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shown(row.event), row.shown);
    EXPECT_EQ(row.event.ns, 0);
    EXPECT_EQ(row.event.tick, 0u);
  }
}

// The one quoting of bytes that the trace, the transcript and the recording share, and how much of
// a text the trace's line has room for.
TEST(CQuote, EscapesAsTheScriptReadsBackAndFitsAWidth) {
  EXPECT_EQ(c_quoted(std::string("a \"\\\r\n\t\x1b\x7f\x00\xff~", 12)),
            "\"a \\\"\\\\\\r\\n\\t\\x1b\\x7f\\x00\\xff~\"");
  EXPECT_EQ(c_quoted(""), "\"\"");
  struct Case {
    std::string bytes;
    size_t width, fit;
  };
  const Case cases[] = {
      {std::string(60, 'a'), 60, 60},
      {std::string(61, 'a'), 60, 60},
      {std::string(16, '\x1b'), 60, 15},    // four characters each
      {std::string(30, '\r'), 60, 30},      // two each, to the last character
      {std::string(29, '\n') + "\x1b", 60, 29},
      {std::string(29, '\n') + "ab", 60, 31},
      {"", 60, 0},
      {"abc", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c_quoted(c.bytes));
    EXPECT_EQ(c_escaped_fit(c.bytes, c.width), c.fit);
  }
}

// The transcript escapes a long output a piece at a time: cut anywhere, even between an escape and
// a digit or letter after it, the pieces escaped are the whole escaped.
TEST(CQuote, PiecesEscapedAreTheWholeEscaped) {
  const std::string bytes(
      "\x01"
      "2\x1b"
      "f\r\n\\x\"\x7f"
      "0\xff"
      "A\t9\x00",
      16);  // a NUL last
  std::string whole;
  append_c_escaped(whole, bytes);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::string pieces;
    append_c_escaped(pieces, std::string_view(bytes).substr(0, cut));
    append_c_escaped(pieces, std::string_view(bytes).substr(cut));
    EXPECT_EQ(pieces, whole) << "cut after " << cut << " bytes";
  }
}

}  // namespace
}  // namespace pc
