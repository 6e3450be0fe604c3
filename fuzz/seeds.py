#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (run from anywhere; overwrites the seeds)."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"

# The first byte of a key-decoder input picks the terminal (see fuzz_keydecoder.cpp).
TERMS = ["", "xterm", "xterm-256color", "linux", "screen", "rxvt-unicode", "dumb", "no-such-terminal"]


def term(name):
    return bytes([TERMS.index(name)])


KEYS = {
    "letters": term("xterm") + b"aZ0~ \r\t\x7f\x08",
    "controls": term("xterm") + b"\x01\x03\x0a\x1a\x1c\x1d\x1e\x1f\x00",
    "lone_esc": term("xterm") + b"\x1b",
    "cursor_keys": term("xterm") + b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[1;5A",
    "fkeys": term("xterm") + b"\x1bOP\x1b[15~\x1b[24~\x1b[Z",
    "alt": term("xterm") + b"\x1bx\x1b\x1b\x1b[1;3A",
    "linux_fkeys": term("linux") + b"\x1b[[A\x1b[[E\x1b[[Ax",
    "position_report": term("xterm") + b"\x1b[12;40R\x1b[1;5R",
    "osc_bel": term("xterm") + b"\x1b]11;rgb:0000/0000/0000\x07a",
    "osc_st": term("screen") + b"\x1b]0;title\x1b\\b",
    "paste": term("xterm-256color") + b"\x1b[200~pasted\x1b[201~",
    "sgr_mouse": term("xterm") + b"\x1b[<0;10;5M\x1b[<0;10;5m",
    "csi_u": term("") + b"\x1b[97;2u\x1b[99;5u\x1b[27u",
    "utf8": term("rxvt-unicode") + "é╔☺".encode() + b"\xff\xc3",
    "keypad": term("dumb") + b"\x1bOM\x1b[H\x1b[F",
    "unknown_term": term("no-such-terminal") + b"\x1b[A q",
    "ss3_every_final": term("xterm") + b"".join(b"\x1bO" + bytes([f]) for f in range(0x40, 0x7F)),
    "ss3_modifiers": term("rxvt-unicode") + b"\x1bO2p\x1bO1;5j\x1b\x1bOM\x1bO1:2p\x1bO3Xz",
    "urxvt_keys": term("rxvt-unicode")
    + b"\x1b[11~\x1b[7~\x1b[a\x1bOd\x1bOa\x1b[3$\x1b[3^\x1b[2@\x1b\x1b[A\x1b\x1b[3$z",
    "st_keys": term("no-such-terminal") + b"\x1b[P\x1b[2K\x1b[M !!\x1b[1;5Mz",
    "kitty_keys": term("xterm-256color") + b"\x1b[97;5u\x1b[P\x1b[9;2u\x1b[120;3u\x1b[27u",
    "reports": term("xterm")
    + b"\x1b[I\x1b[O\x1b[?1u\x1b[4;2$y\x1b[?2004;1$y\x1b[>1;10;0c\x1b_Gi=1\x1b\\\x1b[99;99qz",
}

XTERM_ANSWER = b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"

# Keys and the terminal's answers to Primary Device Attributes, as they meet in the key stream:
# after TERM, the bytes typed ahead and the gap between typed bytes, and the terminal's delay in
# answering (see fuzz_key_stream.cpp).
def stream(name, typed_ahead=0, gap_ms=0, answer_ms=1):
    delay = 255 if answer_ms is None else answer_ms
    return term(name) + bytes([typed_ahead | (gap_ms // 4) << 3, delay])


ANSWERS = {
    "answer_alone": stream("xterm") + b"\x1b[?1;2c",
    "esc_then_answer": stream("xterm") + b"\x1b" + XTERM_ANSWER + b"x",
    "pending_then_answer": stream("xterm")
    + b"\x1b\x1b\x1b[?6c\x1b[\x1b[?6c\x1bO\x1b[?6c\xc3\x1b[?6c",
    "rest_of_a_key_then_answer": stream("screen") + b"\x1b[A\x1b[?1;2cq",
    "two_answers": stream("xterm-256color") + b"\x1b[?6c\x1b[?62;c",
    "reports": stream("xterm") + b"\x1b[?2;3R\x1b[?1u\x1b[?2004;1$yz",
    "cut_answers": stream("linux") + b"\x1b[?6\x1b[A\x1b[?6\r\x1b[?6\xc3\xa9\x1b[?64;1",
    "keys_without_answers": stream("rxvt-unicode") + b"\x1b[[A\x1b[27u\x1b[>1;10;0c\x1b[12;40R",
    "esc_at_a_quick_terminal": stream("xterm", gap_ms=8) + b"a\x1bb\x1b",
    "esc_never_answered": stream("xterm", gap_ms=60, answer_ms=None) + b"\x1b\x1b[A\x1b",
    "esc_at_a_slow_terminal": stream("xterm", gap_ms=40, answer_ms=30) + b"\x1bx\x1b",
    "typed_ahead": stream("xterm", typed_ahead=3, gap_ms=4) + b"ab\x1b\x1b",
}

NUMBERS = {
    "min16": b"-32768",
    "over16": b"70000",
    "plus_tail": b" +12abc",
    "empty": b"",
    "sign_only": b"-",
    "two_signs": b"+-5",
    "blanks": b"\t\n\v\f\r 42",
    "wrap32": b"4294967296",
    "int_min": b"-2147483648",
    "past_int_max": b"2147483648",
    "long": b"99999999999999999999999",
    "nul_inside": b"12\x0034",
}

SCRIPTS = {
    "sample": b"""# a sample run
clock 09:05:07
rtc 0x09 0x5a 0xff
count 32768
stdout console
stdin text "abc\\n\\x41\\e"
key 0 a
key 20 esc enter code 0x41 f1 alt-x ctrl-c \xc3\xa9
type 30 "hello\\r"
limit 5000
""",
    "redirected": b"stdout file\nstdin empty\ncount 0\nkey 5 tab backspace space up ctrl-[ f12\n",
    "count_max": b"count 65536\nkey 18446744073709551615 code 255\n",
    "out_of_order": b"key 10 a\nkey 5 b\n",
    "bad_escape": b'stdin text "\\q"\n',
    "unterminated": b'type 1 "abc\n',
    "bad_clock": b"clock 24:00:00\n",
    "unknown_word": b"\n\nbeep 3\n",
    "control_bytes": b"key 1 \x1b[31m\x07\x00\nfrob\x01\x7f\n",
    # A line one byte past the bound of 4096, after one at it.
    "long_lines": b"limit 7 #" + b"-" * 4087 + b"\nlimit 8 #" + b"-" * 4088 + b"\n",
    "recorded": b"""# a recorded run
clock 07:30:12.345
count 65536
tickcount 482327
stdout console
stdin console
rtc 0x07 0x30 0x12 at 3
ticks 1 at 6
key 6 esc at 13
ticks 2 at 16
type 90 "done\\r" at 122
key 90 eof at 122
key 90 waiting at 123
end ticks 103 signal 15 at 123
""",
    "recorded_out_of_order": b"ticks 5 at 9\nkey 5 a at 8\n",
    "recorded_past_end": b"ticks 5 at 3\nkey 4 a at 4\nend ticks 6 at 9\nkey 7 b at 9\n",
    "typed_utf8": b'type 1 "\xc3\xa9\xe2\x82\xac\\xc3\\xa9\xff"\n',
}


def screen_all_bytes():
    """All 256 bytes through the teletype while the screen is not owned, through the
    write-character path, then through the teletype again on the owned screen."""
    out = bytearray([79, 24])  # an 80 x 25 terminal
    teletype_all = bytes([1, 128]) + bytes(range(128)) + bytes([1, 128]) + bytes(range(128, 256))
    out += teletype_all  # two console writes of 128 bytes each
    for b in range(256):
        out += bytes([3, b, 1])  # write character b once at the cursor, drawn after each
    out += teletype_all
    return bytes(out)


def le16(v):
    return (v & 0xFFFF).to_bytes(2, "little")


SCREENS = {
    "all_bytes": screen_all_bytes(),
    "session": bytes([79, 24])
    + bytes([1, 10]) + b"C:\\>prog\r\n"  # a console write
    + bytes([0, 7, 0, 8, 0, 8, 0, ord("!")])  # teletype BEL, BS, BS, !
    + bytes([2, 3])  # set mode 3
    + bytes([5, 10, 20])  # cursor to row 10, column 20
    + bytes([4, ord("A"), 0x1E, 5])  # five yellow-on-blue A
    + bytes([6]) + le16(1) + le16(0) + le16(0) + le16(24) + le16(79) + bytes([0x07])
    + bytes([5, 24, 79]) + bytes([0, ord("x"), 0, ord("y")])  # wrap and scroll at the corner
    + bytes([7, 1, 39, 11])  # back to the shell, then a 40 x 12 terminal
    + bytes([3, 0xDB, 200]),
    "small_terminal": bytes([0, 0]) + bytes([2, 0x83, 3, ord("z"), 255, 5, 24, 79, 0, ord("q")]),
    "wide_terminal": bytes([199, 199]) + bytes([4, 0xB0, 0x8F, 255, 7, 0, 150, 120]),
    "odd_scroll": bytes([79, 24, 2, 3])
    + bytes([6]) + le16(-5) + le16(-100) + le16(90) + le16(30000) + le16(-1) + bytes([0x70])
    + bytes([6]) + le16(30) + le16(3) + le16(5) + le16(10) + le16(70) + bytes([0x4F]),
}


def write(target, seeds):
    d = ROOT / target
    d.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (d / name).write_bytes(data)


write("fuzz_keydecoder", KEYS)
write("fuzz_key_stream", ANSWERS)
write("fuzz_parse_number", NUMBERS)
write("fuzz_vm_script", SCRIPTS)
write("fuzz_screen", SCREENS)
