"""Timing helpers for the benchmarks: whole-process medians and peak memory, the floor
program and the byte check that holds it to bandix, and the rows that time bandix against
its floor and its peer in one run."""
import glob
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

DEVNULL = open(os.devnull, "wb")
HERE = os.path.dirname(os.path.abspath(__file__))

# Set by build_tools: the stopwatch that times each run, and the floor program.
STOPWATCH = None
FLOOR = None

# Every repeat count is multiplied by this (BENCH_REPEATS=3 for a careful table).
SCALE = max(1, int(os.environ.get("BENCH_REPEATS", "1")))

# Rows whose floor gave other bytes than bandix; bench/run fails when there are any.
MISMATCHES = []


def c_string(data):
    """data as the body of a C string literal."""
    text = []
    for byte in data:
        if byte in (0x22, 0x5C):
            text.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F and byte != 0x3F:
            text.append(chr(byte))
        else:
            text.append("\\%03o" % byte)
    return "".join(text)


def console_texts(binary, work):
    """The start-up lines, the usage screen up to its prompt, the page prompt and the
    clearing of a prompt, as bandix writes them."""
    usage = subprocess.run([binary], input=b"", capture_output=True)
    clear = b"\r" + b" " * 79 + b"\r"
    tape = os.path.join(work, "thirty.tap")
    with open(tape, "wb") as out:
        for i in range(30):
            out.write(stored_entry(b"\0", name=b"E%02d" % i))
    paged = subprocess.run([binary, "-vm", tape], input=b" ", capture_output=True)
    if not usage.stderr.endswith(clear) or not paged.stderr.endswith(clear):
        sys.exit("bench: the prompts of %s are not cleared as expected" % binary)
    return {"banner_text": usage.stdout, "usage_before_key": usage.stderr[:-len(clear)],
            "page_prompt": paged.stderr[:-len(clear)], "prompt_clear": clear}


def compile_static(source, program, include=None, more=()):
    command = ["g++", "-std=c++20", "-O2", "-static", "-o", program, source] + list(more)
    if include:
        command[1:1] = ["-I", include]
    if subprocess.run(command).returncode != 0:
        # A system without the static C library: the same program, linked as usual.
        command.remove("-static")
        subprocess.run(command, check=True)


def build_tools(binary, work):
    """Builds the stopwatch and the floor program into work; the floor's console texts are
    taken from bandix itself."""
    global STOPWATCH, FLOOR
    STOPWATCH = os.path.join(work, "stopwatch")
    compile_static(os.path.join(HERE, "stopwatch.cpp"), STOPWATCH)
    with open(os.path.join(work, "console_text.h"), "w") as out:
        out.write("// Written by the benchmark from the program's own output.\n")
        for name, data in console_texts(binary, work).items():
            out.write('constexpr char %s[] = "%s";\n' % (name, c_string(data)))
    FLOOR = os.path.join(work, "floor")
    # The floor takes the 6502's opcodes from the program's own table.
    src = os.path.join(HERE, "..", "src")
    compile_static(os.path.join(HERE, "floor.cpp"), FLOOR, include=work,
                   more=["-I", src, os.path.join(src, "listing", "opcodes.cpp")])


def run_once(cmd, stdin_bytes=None, stdout=None, cwd=None, stderr=None):
    """Runs cmd once; returns (seconds, peak resident KiB, exit status).

    The stopwatch, a small static program, starts cmd and waits for it: a child started
    from this Python process itself would count Python's own pages as its peak.
    """
    fd, stats = tempfile.mkstemp(prefix="bench-run-")
    os.close(fd)
    stdin = subprocess.PIPE if stdin_bytes is not None else subprocess.DEVNULL
    proc = subprocess.Popen([STOPWATCH, stats] + list(cmd), stdin=stdin,
                            stdout=stdout or DEVNULL, stderr=stderr or DEVNULL, cwd=cwd)
    if stdin_bytes is not None:
        try:
            proc.stdin.write(stdin_bytes)
            proc.stdin.close()
        except BrokenPipeError:
            pass
    proc.wait()
    with open(stats) as f:
        fields = f.read().split()
    os.remove(stats)
    if len(fields) != 3:
        return float("nan"), 0, -1
    return int(fields[0]) / 1e9, int(fields[1]), int(fields[2])


def measure(cmd, runs=5, stdin_bytes=None, stdout=None, cwd=None, before=None):
    """Median seconds and the largest peak memory (KiB) over runs."""
    times, peaks = [], []
    for _ in range(runs * SCALE):
        if before:
            before()
        seconds, peak, _ = run_once(cmd, stdin_bytes, stdout, cwd)
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def report(name, ours, peer, peer_name, goal=None, goal_text=""):
    ratio = ours[0] / peer[0] if peer[0] > 0 else float("inf")
    verdict = ""
    if goal is not None:
        verdict = "  goal %s %.2f: %s" % (goal_text or "<=", goal,
                                         "met" if ratio <= goal else "MISSED")
    print("%-44s bandix %8.4fs %8.1f MiB | %-8s %8.4fs %8.1f MiB | ratio %6.3f%s" % (
        name, ours[0], ours[1] / 1024.0, peer_name, peer[0], peer[1] / 1024.0, ratio, verdict))
    sys.stdout.flush()
    return ratio


# Rows against the floor.
#
# A side is one command with the folder it runs in, its input and what must happen before
# each run (removing what the last run wrote, putting a fresh tape in place). bandix and its
# floor run in folders of their own, at the same depth and with the same names in them, so
# that they are given the same arguments and print the same lines.

def side(cmd, cwd, stdin_bytes=None, before=None):
    return {"cmd": list(cmd), "cwd": cwd, "stdin": stdin_bytes, "before": before}


def fresh_folder(path, links=None, keep=()):
    """Makes path a folder that holds only links to the files `links` names (link name:
    target) and the names in keep; returns a before= hook that empties it again."""
    os.makedirs(path, exist_ok=True)
    links = links or {}

    def empty():
        for name in os.listdir(path):
            if name not in links and name not in keep:
                full = os.path.join(path, name)
                if os.path.isdir(full) and not os.path.islink(full):
                    shutil.rmtree(full)
                else:
                    os.remove(full)
    empty()
    for name, target in links.items():
        link = os.path.join(path, name)
        if os.path.lexists(link) and os.readlink(link) != target:
            os.remove(link)
        if not os.path.lexists(link):
            os.symlink(target, link)
    return empty


def written_files(folder):
    """Every regular file in folder, by name: what a run wrote there (links are inputs)."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            found[name] = path
    return found


def same_file(first, second):
    if os.path.getsize(first) != os.path.getsize(second):
        return False
    with open(first, "rb") as a, open(second, "rb") as b:
        while True:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def check_same(name, ours, floor):
    """Runs both sides once and compares standard output, standard error, exit status and
    the files they leave in their folders. Says so loudly when any differs."""
    results = []
    for one in (ours, floor):
        if one["before"]:
            one["before"]()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            _, _, status = run_once(one["cmd"], one["stdin"], out, one["cwd"], err)
            out.seek(0)
            err.seek(0)
            results.append((status, out.read(), err.read(), written_files(one["cwd"])))
    differences = []
    for what, index in (("exit status", 0), ("standard output", 1), ("standard error", 2)):
        if results[0][index] != results[1][index]:
            differences.append(what)
    if sorted(results[0][3]) != sorted(results[1][3]):
        differences.append("the names of the files written")
    else:
        for file_name, path in results[0][3].items():
            if not same_file(path, results[1][3][file_name]):
                differences.append(file_name)
                if len(differences) > 5:
                    break
    if differences:
        print("!" * 78)
        print("!!! BYTE MISMATCH in %s: bandix and its floor differ in %s" % (
            name, ", ".join(differences)))
        print("!!! (statuses %d and %d); the ratios below time different work" % (
            results[0][0], results[1][0]))
        print("!" * 78)
        MISMATCHES.append(name)
        return False
    return True


def paired(sides, repeats, pairings=3):
    """Runs the sides in turn, repeats times each, in each of the pairings; the order of the
    sides turns by one at each repeat, so that none always runs first. Gives for each side
    its median time in each pairing and its largest peak memory."""
    medians = [[] for _ in sides]
    peaks = [0 for _ in sides]
    for _ in range(pairings):
        times = [[] for _ in sides]
        for repeat in range(repeats * SCALE):
            for turn in range(len(sides)):
                index = (turn + repeat) % len(sides)
                one = sides[index]
                if one["before"]:
                    one["before"]()
                seconds, peak, _ = run_once(one["cmd"], one["stdin"], None, one["cwd"])
                times[index].append(seconds)
                peaks[index] = max(peaks[index], peak)
        for index in range(len(sides)):
            medians[index].append(statistics.median(times[index]))
    return medians, peaks


def pairing_ratio(ours, other):
    """The median over the pairings of the ratio of median times, and its lowest and
    highest, which show the noise."""
    ratios = [a / b if b > 0 else float("inf") for a, b in zip(ours, other)]
    return statistics.median(ratios), min(ratios), max(ratios)


def floor_row(name, ours, floor, goal, peer=None, peer_name="", peer_goal=None, repeats=5,
              memory_goal_mib=None, floor_extra=None):
    """Checks that floor gives the bytes of ours, then times ours, its floor and its peer
    paired in one run, and prints the row: times and peak memory of each, the ratio to the
    floor against its goal and the ratio to the peer.

    floor_extra, when given, is a pair of sides whose difference in time is work that the
    floor does and bandix need not (such as fetching a text made before); it is timed in
    the same pairings and taken off the floor's time.
    """
    check_same(name, ours, floor)
    extra = list(floor_extra or [])
    sides = [ours, floor] + ([peer] if peer else []) + extra
    medians, peaks = paired(sides, repeats)
    if extra:
        more, less = medians[-2], medians[-1]
        taken = [a - b for a, b in zip(more, less)]
        medians[1] = [f - t for f, t in zip(medians[1], taken)]
        print("    the floor's time less %.4f s of its own (fetching the texts)" %
              statistics.median(taken))
    ratio, low, high = pairing_ratio(medians[0], medians[1])
    verdict = "met" if ratio <= goal else "MISSED"
    line = "%-32s to floor %5.2fx [%4.2f-%4.2f] goal <= %.2f %-6s" % (
        name, ratio, low, high, goal, verdict)
    times = "    bandix %8.4f s %6.1f MiB | floor %8.4f s %6.1f MiB" % (
        statistics.median(medians[0]), peaks[0] / 1024.0, statistics.median(medians[1]),
        peaks[1] / 1024.0)
    if peer:
        peer_ratio, _, _ = pairing_ratio(medians[0], medians[2])
        line += " | to %s %5.3fx" % (peer_name, peer_ratio)
        if peer_goal is not None:
            line += " goal <= %.2f %s" % (peer_goal, "met" if peer_ratio <= peer_goal else "MISSED")
        times += " | %s %8.4f s %6.1f MiB" % (
            peer_name, statistics.median(medians[2]), peaks[2] / 1024.0)
    print(line)
    print(times)
    if memory_goal_mib is not None:
        mib = peaks[0] / 1024.0
        print("    peak memory %.1f MiB; goal at most %.1f MiB: %s" % (
            mib, memory_goal_mib, "met" if mib <= memory_goal_mib else "MISSED"))
    sys.stdout.flush()
    return ratio

def listing_texts(binary, option, tape, output, texts):
    """The listing files that bandix writes for every entry of tape, gathered into one file
    for the floor: their count and sizes on the first line, then the texts back to back.
    Made again when bandix or the tape is newer."""
    if os.path.exists(texts) and os.path.getmtime(texts) > max(os.path.getmtime(binary),
                                                               os.path.getmtime(tape)):
        return
    folder = texts + ".d"
    fresh_folder(folder)
    subprocess.run([binary, option, os.path.abspath(tape), output], cwd=folder,
                   stdout=subprocess.DEVNULL, check=True)
    names = sorted(glob.glob(os.path.join(folder, output + ".*")))
    with open(texts + ".new", "wb") as out:
        out.write(b"%d %s\n" % (len(names), b" ".join(b"%d" % os.path.getsize(n) for n in names)))
        for name in names:
            with open(name, "rb") as part:
                out.write(part.read())
    os.replace(texts + ".new", texts)
    fresh_folder(folder)()
    os.rmdir(folder)


def listing_row(binary, work, name, option, tape, goal, peer=None, peer_name="",
                peer_goal=None, repeats=5):
    """One listing option over every entry of tape, against its floor: the same texts,
    taken ready from a file, written by one write each; the time the floor takes to fetch
    them is timed apart and taken off."""
    base = os.path.splitext(os.path.basename(tape))[0]
    texts = os.path.join(work, "%s%s.texts" % (base, option))
    listing_texts(binary, option, tape, "list", texts)
    folders = {who: os.path.join(work, "%s%s-%s" % (base, option, who))
               for who in ("ours", "floor")}
    hooks = {who: fresh_folder(folder, links={"in.tap": tape}) for who, folder in folders.items()}
    extra = [side([FLOOR, mode, "in.tap", texts, "list"], folders["floor"])
             for mode in ("listing-no-files", "listing-console")]
    return floor_row(name, side([binary, option, "in.tap", "list"], folders["ours"],
                                before=hooks["ours"]),
                     side([FLOOR, "listing", "in.tap", texts, "list"], folders["floor"],
                          before=hooks["floor"]),
                     goal, peer, peer_name, peer_goal=peer_goal, repeats=repeats,
                     floor_extra=extra)


def listing_plan(texts, plan):
    """The runs of code and data of every mixed listing in texts, for the floor of LA: a
    32-bit count of listings, then for each its count of runs and each run's first
    position, bit 31 set for code. Made again when the texts are newer."""
    if os.path.exists(plan) and os.path.getmtime(plan) > os.path.getmtime(texts):
        return
    with open(texts, "rb") as source:
        sizes = [int(field) for field in source.readline().split()[1:]]
        body = source.read()
    words = [len(sizes)]
    at = 0
    for size in sizes:
        runs, first_address, last_kind = [], None, None
        # The summary line and the empty line, then one line for each instruction or for
        # each 16 bytes of data: "$XXXX:   " before an instruction, "$XXXX:  " before data.
        for line in body[at:at + size].split(b"\n")[2:]:
            if not line.startswith(b"$"):
                continue
            address = int(line[1:5], 16)
            if first_address is None:
                first_address = address
            code = line[8:9] == b" "
            if code != last_kind:
                runs.append(((address - first_address) & 0xFFFF) | (1 << 31 if code else 0))
                last_kind = code
        words += [len(runs)] + runs
        at += size
    with open(plan + ".new", "wb") as out:
        out.write(struct.pack("=%dI" % len(words), *words))
    os.replace(plan + ".new", plan)


def mixed_listing_row(binary, work, name, tape, goal, peer=None, peer_name="", peer_goal=None,
                      repeats=5):
    """LA over every entry of tape against the least work of a mixed listing: every data
    byte decoded once as an opcode, then the same text built from the runs of code and data
    that bandix found, and written by one write per file."""
    base = os.path.splitext(os.path.basename(tape))[0]
    texts = os.path.join(work, "%s-la.texts" % base)
    listing_texts(binary, "-la", tape, "list", texts)
    plan = texts + ".plan"
    listing_plan(texts, plan)
    folders = {who: os.path.join(work, "%s-la-built-%s" % (base, who)) for who in ("ours", "floor")}
    hooks = {who: fresh_folder(folder, links={"in.tap": tape}) for who, folder in folders.items()}
    return floor_row(name, side([binary, "-la", "in.tap", "list"], folders["ours"],
                                before=hooks["ours"]),
                     side([FLOOR, "listing-built", "in.tap", plan, "list"], folders["floor"],
                          before=hooks["floor"]),
                     goal, peer, peer_name, peer_goal=peer_goal, repeats=repeats)


def stored_entry(data, start=0x0501, name=b"BENCH", file_type=0x80, auto=0):
    end = start + len(data) - 1
    header = bytes([0, 0, file_type, auto, end >> 8, end & 0xFF, start >> 8, start & 0xFF, 0])
    return b"\x16\x16\x16\x24" + header + name + b"\x00" + data


def make_big_tape(path, entries=999, size=65536, seed=1):
    """A tape of `entries` entries of `size` random bytes each, written once and reused."""
    if os.path.exists(path) and os.path.getsize(path) > entries * size:
        return
    rng = random.Random(seed)
    with open(path, "wb") as out:
        for i in range(entries):
            out.write(stored_entry(rng.randbytes(size), start=0x0000 if size == 65536 else 0x0501,
                                   name=b"ENTRY%03d" % (i + 1)))
