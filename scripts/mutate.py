#!/usr/bin/env python3
"""Mutation testing of src/: plants one fault at a time and runs the suite's legs against it.

    scripts/mutate.py [--mutants FILE] [--jobs N] [--build-jobs N] [--legs debug,asan,...]
                      [--wine] [--only NAME...] [--scratch DIR] [--report FILE] [--list]

Each mutant (see scripts/mutants.txt for the format) replaces one snippet of one file. The tool
never touches the working tree: it copies the tracked and untracked-but-not-ignored files into a
scratch tree per worker (DIR/w0, DIR/w1, ...), keeps that tree's build directories between
mutants and between runs (only changed files are copied, so builds stay incremental), applies the
mutant there, runs the legs in order of cost and stops at the first that fails (the mutant is
killed), and restores the file afterwards. A snippet that is not found (or is found more than
once) is reported as "does not apply"; a mutant that does not compile as "does not compile".

Legs, cheapest first: debug (plain Debug ctest), asan (AddressSanitizer + UBSan ctest), tsan
(ThreadSanitizer, label "threads"), fuzz (clang-14 libFuzzer smoke runs), valgrind
(scripts/valgrind.sh), and win32 (the 32-bit MinGW build under Wine) when --wine is given; win64
and release may be named too. Each leg but valgrind is the CMake preset of its name
(CMakePresets.json, which scripts/test.sh builds too): its configuration, its label filter and
its environment are defined there once. Each test run
is bounded by `ctest --timeout` and by a timeout of the whole leg, so a mutant that hangs is
killed by timeout. A failing leg is run again on its failed tests (not the fuzz leg): a failure
that does not come back counts as flaky and the next leg runs. Every leg runs in a network
namespace of its own (unshare -n, when available), so fixed ports of parallel workers, and of
other work on the machine, never collide.

The run starts with a baseline: the unmutated scratch tree must pass every leg selected.
"""

import argparse
import concurrent.futures
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def preset_legs():
    """The legs that CMakePresets.json defines (a test preset each, its build in build/NAME)."""
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)["testPresets"]
    return [p["name"] for p in presets if not p.get("hidden")]


# valgrind runs scripts/valgrind.sh, which builds the debug preset: a mutant that survives the
# debug leg is not built a second time for memcheck.
ALL_LEGS = preset_legs() + ["valgrind"]
# Whole-leg time limits in seconds when no baseline was measured; with a baseline each limit is
# the larger of this and four times the baseline's time.
LEG_TIMEOUT = {"debug": 300, "asan": 600, "tsan": 300, "fuzz": 300, "valgrind": 1800, "win32": 900,
               "win64": 900, "release": 600}
TEST_TIMEOUT = {"debug": 120, "asan": 240, "tsan": 240, "fuzz": 120, "valgrind": 1200,
                "win32": 600, "win64": 600, "release": 240}
BUILD_TIMEOUT = 1800


@dataclasses.dataclass
class Mutant:
    name: str
    path: str
    original: str
    replacement: str
    notes: list
    line: int  # line of the mutant's '@' in the list


@dataclasses.dataclass
class Result:
    name: str
    status: str  # killed, survived, does not apply, does not compile, baseline failed
    leg: str = ""
    detail: str = ""
    seconds: float = 0.0
    flaky: list = dataclasses.field(default_factory=list)


def parse_mutants(path):
    """The list format: '@ NAME FILE' starts a mutant; '- TEXT' lines are the original snippet,
    '+ TEXT' lines its replacement (none: the snippet is deleted), '= TEXT' a note carried into the
    report. Other lines are comments. The snippet matches with any run of white space standing for
    any other, so indentation need not be copied; it must occur exactly once in the file."""
    mutants, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("@ "):
                fields = line[2:].split()
                if len(fields) != 2:
                    sys.exit(f"{path}:{number}: want '@ NAME FILE', got {line!r}")
                current = Mutant(fields[0], fields[1], "", "", [], number)
                current.original_lines, current.replacement_lines = [], []
                mutants.append(current)
            elif current and (line.startswith("- ") or line == "-"):
                current.original_lines.append(line[2:])
            elif current and (line.startswith("+ ") or line == "+"):
                current.replacement_lines.append(line[2:])
            elif current and line.startswith("= "):
                current.notes.append(line[2:])
    names = set()
    for m in mutants:
        m.original = "\n".join(m.original_lines)
        m.replacement = "\n".join(m.replacement_lines)
        if not m.original.strip():
            sys.exit(f"{path}:{m.line}: mutant {m.name} has no original snippet")
        if m.name in names:
            sys.exit(f"{path}:{m.line}: mutant name {m.name} used twice")
        names.add(m.name)
    return mutants


def snippet_pattern(snippet):
    return re.compile(r"\s+".join(re.escape(token) for token in snippet.split()))


def mutate_text(text, mutant):
    """The text with the mutant applied, or None with the reason."""
    matches = list(snippet_pattern(mutant.original).finditer(text))
    if not matches:
        return None, "snippet not found"
    if len(matches) > 1:
        return None, f"snippet found {len(matches)} times"
    match = matches[0]
    # The replacement's later lines keep their own indentation on top of that of the line the
    # snippet starts on; written flush left, they would trip -Wmisleading-indentation.
    line_start = text.rfind("\n", 0, match.start()) + 1
    indent = text[line_start: match.start()]
    if indent.strip():
        indent = ""
    lines = mutant.replacement.split("\n")
    replacement = "\n".join(lines[:1] + [indent + line if line else line for line in lines[1:]])
    return text[: match.start()] + replacement + text[match.end():], ""


def tree_files():
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT,
                            check=True, capture_output=True).stdout
    return [name for name in listed.decode().split("\0") if name and os.path.isfile(
        os.path.join(ROOT, name))]


def sync_tree(destination):
    """Makes destination hold the working tree's files (build directories kept). Files whose bytes
    are unchanged keep their time stamps, so the scratch builds stay incremental."""
    wanted = set(tree_files())
    for name in wanted:
        source, target = os.path.join(ROOT, name), os.path.join(destination, name)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.isfile(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        shutil.copymode(source, target)
    for directory, subdirs, files in os.walk(destination):
        relative = os.path.relpath(directory, destination)
        if relative == ".":
            subdirs[:] = [d for d in subdirs if d != "build"]
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            if path not in wanted and path != "mutant.log":
                os.remove(os.path.join(directory, name))


def netns_works():
    try:
        return subprocess.run(["unshare", "-n", "sh", "-c", "ip link set lo up"],
                              capture_output=True, timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


RUNNING = set()  # process groups of the commands running now, ended when the tool is stopped


STOPPING = threading.Event()


def stop_children(_signum, _frame):
    """Stops the run: no new mutant starts, the running commands end, the files are restored."""
    STOPPING.set()
    for pid in list(RUNNING):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Worker:
    def __init__(self, directory, args, use_netns):
        self.dir = directory
        self.args = args
        self.use_netns = use_netns
        self.log_path = os.path.join(directory, "mutant.log")
        self.configured = set()

    def log(self, text):
        with open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
            f.write(text)

    def run(self, command, timeout, env=None, netns=False):
        """Runs command in the scratch tree in a process group of its own; gives (exit code or
        'timeout', output). On timeout the whole group is ended."""
        if STOPPING.is_set():
            return "stopped", ""
        if netns and self.use_netns:
            command = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + command
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.log(f"$ {' '.join(command)}\n")
        process = subprocess.Popen(command, cwd=self.dir, env=full_env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        RUNNING.add(process.pid)
        try:
            output, _ = process.communicate(timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            code = "timeout"
        finally:
            RUNNING.discard(process.pid)
        text = output.decode(errors="replace")
        self.log(text[-20000:] + f"\n[exit {code}]\n")
        return code, text

    def build(self, leg):
        if leg == "valgrind":
            leg = "debug"  # the same directory and configuration
        if leg not in self.configured:
            code, _ = self.run(["cmake", "--preset", leg], BUILD_TIMEOUT)
            if code != 0:
                return False
            self.configured.add(leg)
        code, _ = self.run(["cmake", "--build", "--preset", leg, "-j", str(self.args.build_jobs)],
                           BUILD_TIMEOUT)
        return code == 0

    def test_command(self, leg, rerun, whole):
        """The preset brings the leg's label filter and environment (sanitizer options, the Wine
        prefix of the scratch tree)."""
        jobs = str(self.args.build_jobs)
        extra = ["--rerun-failed"] if rerun else []
        if self.args.first_failure and not whole:
            extra.append("--stop-on-failure")
        if leg == "valgrind":
            return ["scripts/valgrind.sh"] + extra, {"ZANVO_JOBS": jobs}
        if self.args.exclude:
            extra += ["-E", self.args.exclude]
        return ["ctest", "--preset", leg, "-j", jobs, "--timeout", str(TEST_TIMEOUT[leg])] + extra, {}

    def test(self, leg, limit, rerun=False, whole=False):
        command, env = self.test_command(leg, rerun, whole)
        return self.run(command, limit, env, netns=True)


def failed_tests(output):
    names = re.findall(r"^\s*\d+ - (\S+) \(([^)]*)\)", output, re.M)
    if names:
        return [f"{name} ({why})" if why != "Failed" else name for name, why in names]
    if "Errors while running CTest" in output or "tests failed" in output:
        return ["(see log)"]
    return []


def run_legs(worker, legs, limits, confirm=True):
    """Runs the legs in order; gives (killing leg or '', detail, flaky notes)."""
    flaky = []
    for leg in legs:
        if not worker.build(leg):
            return leg, "build failed", flaky
        code, output = worker.test(leg, limits[leg])
        if code == 0:
            continue
        if code == "timeout":
            return leg, f"timeout after {limits[leg]} s", flaky
        tests = failed_tests(output)
        if confirm and leg != "fuzz":
            again, again_output = worker.test(leg, limits[leg], rerun=True)
            if again == 0:
                flaky.append(f"{leg}: {', '.join(tests[:3])}")
                if not worker.args.first_failure:
                    continue
                # The leg stopped at the flaky test: the tests after it have not run yet.
                again, again_output = worker.test(leg, limits[leg], whole=True)
                if again == 0:
                    continue
                if again == "timeout":
                    return leg, f"timeout after {limits[leg]} s", flaky
                tests = failed_tests(again_output) or tests
            if again == "timeout":
                return leg, "timeout on rerun", flaky
            tests = failed_tests(again_output) or tests
        return leg, ", ".join(tests[:3]) + (" ..." if len(tests) > 3 else ""), flaky
    return "", "", flaky


def run_mutant(worker, mutant, legs, limits):
    path = os.path.join(worker.dir, mutant.path)
    started = time.monotonic()
    if not os.path.isfile(path):
        return Result(mutant.name, "does not apply", detail="file not found")
    with open(path, encoding="utf-8") as f:
        original = f.read()
    mutated, why = mutate_text(original, mutant)
    if mutated is None:
        return Result(mutant.name, "does not apply", detail=why)
    worker.log(f"\n===== mutant {mutant.name} ({mutant.path})\n")
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(mutated)
        leg, detail, flaky = run_legs(worker, legs, limits)
    finally:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)
    seconds = time.monotonic() - started
    if leg == legs[0] and detail == "build failed":
        return Result(mutant.name, "does not compile", seconds=seconds)
    if leg:
        return Result(mutant.name, "killed", leg, detail, seconds, flaky)
    return Result(mutant.name, "survived", seconds=seconds, flaky=flaky)


def write_report(path, mutants, results, legs):
    by_name = {r.name: r for r in results}
    counts = {}
    lines = ["| mutant | file | result | leg | detail |", "|---|---|---|---|---|"]
    for m in mutants:
        r = by_name.get(m.name)
        if not r:
            continue
        counts[r.status] = counts.get(r.status, 0) + 1
        detail = r.detail
        if r.flaky:
            detail += (" " if detail else "") + "[flaky: " + "; ".join(r.flaky) + "]"
        if r.status == "survived" and m.notes:
            detail += (" " if detail else "") + "note: " + " ".join(m.notes)
        lines.append(f"| {m.name} | {m.path} | {r.status} | {r.leg} | {detail.replace('|', '/')} |")
    summary = ", ".join(f"{n} {s}" for s, n in sorted(counts.items()))
    text = f"Legs: {', '.join(legs)}. {summary}.\n\n" + "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.splitext(path)[0] + ".json", "w", encoding="utf-8") as f:
        json.dump([dataclasses.asdict(r) for r in results], f, indent=1)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mutants", default=os.path.join(ROOT, "scripts/mutants.txt"))
    parser.add_argument("--jobs", type=int, default=1, help="mutants run at once (default 1)")
    parser.add_argument("--build-jobs", type=int, default=3, help="-j of each build and ctest")
    parser.add_argument("--legs", default="debug,asan,tsan,fuzz,valgrind",
                        help="comma-separated, in order (default: all but the Windows legs)")
    parser.add_argument("--wine", action="store_true", help="add the 32-bit Windows leg at the end")
    parser.add_argument("--only", nargs="*", help="mutant names (or regular expressions) to run")
    parser.add_argument("--scratch", default="/tmp/zanvo-mutate",
                        help="scratch trees DIR/w0...; kept between runs (default /tmp/zanvo-mutate)")
    parser.add_argument("--report", help="Markdown report (default SCRATCH/report.md; JSON beside)")
    parser.add_argument("--no-baseline", action="store_true",
                        help="skip the unmutated run (the time limits then are the defaults)")
    parser.add_argument("--spread", action="store_true",
                        help="interleave the files (a cut-short run then covers all of src/)")
    parser.add_argument("--list", action="store_true", help="only say which mutants apply")
    parser.add_argument("--first-failure", action="store_true",
                        help="a mutant's leg stops at its first failing test (a failure that does "
                        "not come back runs the leg again whole)")
    parser.add_argument("--exclude", metavar="REGEX",
                        help="tests left out of every leg but valgrind (ctest -E), e.g. the long "
                        "network benchmarks: a quicker, weaker run")
    args = parser.parse_args()

    legs = [leg for leg in args.legs.split(",") if leg]
    if args.wine and "win32" not in legs:
        legs.append("win32")
    unknown = [leg for leg in legs if leg not in ALL_LEGS]
    if unknown:
        parser.error(f"--legs: unknown leg {unknown[0]!r} (known: {', '.join(ALL_LEGS)})")
    if args.jobs < 1 or args.build_jobs < 1:
        parser.error("--jobs and --build-jobs: at least 1")
    mutants = parse_mutants(args.mutants)
    if args.only:
        patterns = [re.compile(f"^(?:{p})$") for p in args.only]
        mutants = [m for m in mutants if any(p.match(m.name) for p in patterns)]
        if not mutants:
            parser.error("--only: no mutant matches")

    if args.spread:
        rank, seen = {}, {}
        for m in mutants:
            seen[m.path] = seen.get(m.path, 0) + 1
            rank[m.name] = seen[m.path]
        files = list(dict.fromkeys(m.path for m in mutants))
        mutants.sort(key=lambda m: (rank[m.name], files.index(m.path)))

    if args.list:
        for m in mutants:
            path = os.path.join(ROOT, m.path)
            why = "file not found"
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    why = mutate_text(f.read(), m)[1] or "applies"
            print(f"{m.name:40} {m.path:45} {why}")
        return 0

    signal.signal(signal.SIGTERM, stop_children)
    signal.signal(signal.SIGINT, stop_children)
    use_netns = netns_works()
    if not use_netns:
        print("note: unshare -n is not available; legs run in the machine's network namespace")
    os.makedirs(args.scratch, exist_ok=True)
    report = args.report or os.path.join(args.scratch, "report.md")
    workers = []
    for i in range(min(args.jobs, len(mutants))):
        directory = os.path.join(args.scratch, f"w{i}")
        os.makedirs(directory, exist_ok=True)
        sync_tree(directory)
        open(os.path.join(directory, "mutant.log"), "w").close()
        workers.append(Worker(directory, args, use_netns))
    print(f"{len(mutants)} mutants, {len(workers)} workers in {args.scratch}, legs {', '.join(legs)}")

    # Every worker builds its tree; the first one also runs the unmutated legs.
    limits = dict(LEG_TIMEOUT)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        built = list(pool.map(lambda w: all(w.build(leg) for leg in legs), workers))
    if not all(built):
        print(f"baseline: the unmutated tree does not build (see {workers[built.index(False)].log_path})")
        return 2
    if not args.no_baseline:
        for leg in legs:
            started = time.monotonic()
            code, output = workers[0].test(leg, LEG_TIMEOUT[leg])
            seconds = time.monotonic() - started
            if code not in (0, "timeout") and leg != "fuzz":
                # As for a mutant: a failure that does not come back is noted, not fatal.
                again, _ = workers[0].test(leg, LEG_TIMEOUT[leg], rerun=True)
                if again == 0:
                    print(f"baseline: leg {leg}: flaky {', '.join(failed_tests(output)[:5])}")
                    code = 0
            if code != 0:
                print(f"baseline: leg {leg} fails without a mutant: {', '.join(failed_tests(output)[:5])}"
                      f" (see {workers[0].log_path})")
                return 2
            limits[leg] = max(LEG_TIMEOUT[leg], int(4 * seconds))
            print(f"baseline: {leg} passes in {seconds:.0f} s")

    queue = list(mutants)
    lock = threading.Lock()
    results = []

    def serve(worker):
        while True:
            with lock:
                if not queue or STOPPING.is_set():
                    return
                mutant = queue.pop(0)
            result = run_mutant(worker, mutant, legs, limits)
            if STOPPING.is_set():
                return
            with lock:
                results.append(result)
                where = f" by {result.leg}" if result.leg else ""
                detail = f" ({result.detail})" if result.detail else ""
                flaky = f" [flaky: {'; '.join(result.flaky)}]" if result.flaky else ""
                print(f"[{len(results)}/{len(mutants)}] {mutant.name}: {result.status}{where}{detail}"
                      f"{flaky} {result.seconds:.0f} s", flush=True)
                write_report(report, mutants, results, legs)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(serve, workers))
    summary = write_report(report, mutants, results, legs)
    if STOPPING.is_set():
        print(f"stopped: {len(mutants) - len(results)} mutants not run")
    print(f"done: {summary}; report in {report}")
    survivors = [r.name for r in results if r.status == "survived"]
    if survivors:
        print("survived: " + " ".join(survivors))
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
