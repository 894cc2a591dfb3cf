#!/usr/bin/env python3
"""Prints the benchmark's table from the runs measure.sh recorded, and checks every run:
its tree, and that it asked nginx for exactly the expected addresses in order. album-dl is
read against two floors: curl fetching the same addresses into the same files, and the
floor client, which reads the same pages and stores each picture the way album-dl does.

    report.py DATA_DIR RESULTS SKIPPED

Exits 1 when a run failed, a tree was wrong or the requests differ; a missed target is
only reported.
"""
import collections
import os
import platform
import statistics
import subprocess
import sys

MIB = 1024 * 1024

# label: (title, album, wall ratio target or None, CPU ratio target or None). A resumed run
# is a figure to watch, not a target: its floor, the listing pages plus one presence test
# per picture, is shown beside it.
WORKLOADS = {
    "many-small": ("many-small", "many-small", 1.00, 1.00),
    "medium": ("medium", "medium", 1.00, 1.00),
    "few-large": ("few-large", "few-large", 1.00, 1.00),
    "mixed": ("mixed", "mixed", 1.00, 1.00),
    "gzip": ("gzip", "gzip", 1.00, 1.00),
    "medium-rtt20": ("medium, +20 ms RTT", "medium", 1.00, 1.00),
    "resume": ("resume (many-small)", "many-small", None, None),
}
FLOOR = {"resume": "curl, profile + listing pages only"}
# What album-dl aims at against the floor client, wall and CPU: what it does above the
# least a run of its design costs.
FLOOR_CLIENT_AIM = 1.05

Run = collections.namedtuple(
    "Run", "label tool round wall user sys rss_kib tree log span requests")


def read_runs(path):
    runs = []
    with open(path) as results:
        for line in results:
            f = line.rstrip("\n").split("\t")
            (label, tool, rnd, started, ended, _elapsed, user, sys_, rss,
             tree, log, span, requests) = f
            runs.append(Run(label, tool, int(rnd), float(ended) - float(started),
                            float(user), float(sys_), int(rss), tree, log, span, requests))
    return runs


def read_presence(data):
    """label -> (paths, median seconds of one pass) of the presence-test timings."""
    presence = {}
    try:
        with open(os.path.join(data, "presence.tsv")) as f:
            for line in f:
                label, paths, seconds = line.rstrip("\n").split("\t")
                presence[label] = (int(paths), float(seconds))
    except FileNotFoundError:
        pass
    return presence


def facts_of(data, album):
    facts = {}
    with open(os.path.join(data, "albums", album, "facts")) as f:
        for line in f:
            key, value = line.strip().split("=", 1)
            facts[key] = value
    return facts


def check_requests(run, coding):
    """Problems with the requests of one run, and the connections and protocols it used.
    CODING is what every answer must have been sent in: "gzip" on a gzip album, so that a
    client that did not ask for it fails the run, "identity" elsewhere."""
    with open(run.log, "rb") as log:
        start, end = (int(x) for x in run.span.split(":"))
        log.seek(start)
        lines = log.read(end - start).decode("utf-8", "replace").splitlines()
    with open(run.requests, encoding="utf-8") as f:
        expected = f.read().splitlines()
    problems = []
    uris, connections, protocols = [], set(), set()
    for line in lines:
        connection, _count, status, _bytes, protocol, sent_coding, uri = line.split(" ", 6)
        uris.append(uri)
        connections.add(connection)
        protocols.add(protocol)
        if status != "200":
            problems.append(f"status {status} for {uri}")
        if sent_coding != ("-" if coding == "identity" else coding):
            problems.append(f"{uri} sent with content coding {sent_coding}, not {coding}")
    if uris != expected:
        at = next((i for i, (a, b) in enumerate(zip(uris, expected)) if a != b),
                  min(len(uris), len(expected)))
        got = uris[at] if at < len(uris) else "(nothing)"
        want = expected[at] if at < len(expected) else "(nothing)"
        problems.append(f"{len(uris)} requests instead of {len(expected)}; "
                        f"request {at + 1} was {got}, expected {want}")
    return problems[:3], len(connections), protocols, len(uris)


def verdict(ok):
    return "PASS" if ok else "MISS"


def tool_version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False)
        return (out.stdout + out.stderr).splitlines()[0].strip()
    except (OSError, IndexError):
        return "?"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def main():
    data, results, skipped = sys.argv[1:4]
    runs = read_runs(results)
    presence = read_presence(data)
    failed = False

    # ---- every run, the warm-up too: tree and requests ---------------------------------
    connections = collections.defaultdict(set)
    protocols = collections.defaultdict(set)
    request_count = {}
    for run in runs:
        if run.tree != "ok":
            failed = True
            print(f"FAILED {run.label} {run.tool} round {run.round}: tree {run.tree}")
        album = WORKLOADS[run.label][1]
        problems, used, protocol, count = check_requests(
            run, facts_of(data, album).get("coding", "identity"))
        connections[(run.label, run.tool)].add(used)
        protocols[run.label] |= protocol
        request_count[(run.label, run.tool)] = count
        for problem in problems:
            failed = True
            print(f"FAILED {run.label} {run.tool} round {run.round}: {problem}")

    print("album-dl benchmark: medians of the timed rounds; album-dl, curl and the floor "
          "client take turns, each run in a fresh folder")
    curl_words = tool_version(["curl", "--version"]).split()
    curl_version = " ".join(w for w in curl_words
                            if w == "curl" or w[:1].isdigit() and curl_words.index(w) == 1
                            or w.startswith(("libcurl/", "OpenSSL/", "nghttp2/")))
    print(f"  {tool_version(['nginx', '-v'])}; {curl_version} (album-dl uses the same libcurl)")
    print(f"  {cpu_model()}, {os.cpu_count()} cores, Linux {platform.release()}")
    print("  wall: elapsed time of the process; CPU: user + sys (GNU time, 10 ms steps); "
          "RSS: peak resident set (GNU time %M),")
    print("  its target checked on the largest of the rounds; ratio = album-dl / curl "
          "(medians);")
    print("  'vs client' rows: album-dl / the floor client (same libcurl; reads the same "
          "pages, lstat, whole body,")
    print("  unnamed file, fsync, link: the least this design costs)")
    print()
    header = (f"{'workload':<22}{'figure':<15}{'album-dl':>10}{'floor':>10}{'ratio':>8}"
              f"   {'target':<22}{'result'}")
    print(header)
    print("-" * len(header))

    misses = []
    measured = 0
    for label, (title, album, wall_target, cpu_target) in WORKLOADS.items():
        mine = [r for r in runs if r.label == label and r.tool == "album-dl" and r.round > 0]
        floor = [r for r in runs if r.label == label and r.tool == "curl" and r.round > 0]
        client = [r for r in runs if r.label == label and r.tool == "floor" and r.round > 0]
        if not mine or not floor:
            continue
        measured += 1
        facts = facts_of(data, album)
        largest = int(facts["largest"])
        rss_limit = 2 * largest + 16 * MIB

        def median(items, figure):
            return statistics.median(figure(r) for r in items)

        wall = (median(mine, lambda r: r.wall), median(floor, lambda r: r.wall))
        cpu = (median(mine, lambda r: r.user + r.sys), median(floor, lambda r: r.user + r.sys))
        rss = (median(mine, lambda r: r.rss_kib * 1024), median(floor, lambda r: r.rss_kib * 1024))
        peak_rss = max(r.rss_kib * 1024 for r in mine)

        def ratio(pair):
            return pair[0] / pair[1] if pair[1] > 0 else float("inf")

        lines = []
        if wall_target is None:
            lines.append(("wall (s)", f"{wall[0]:.3f}", f"{wall[1]:.3f}", ratio(wall),
                          "(shown only)", ""))
        else:
            ok = ratio(wall) <= wall_target
            lines.append(("wall (s)", f"{wall[0]:.3f}", f"{wall[1]:.3f}", ratio(wall),
                          f"<= {wall_target:.2f} x curl", verdict(ok)))
            if not ok:
                misses.append(f"{title}: wall {ratio(wall):.3f} x curl > {wall_target:.2f}")
        if cpu_target is None:
            lines.append(("CPU (s)", f"{cpu[0]:.3f}", f"{cpu[1]:.3f}", ratio(cpu),
                          "(shown only)", ""))
        else:
            ok = ratio(cpu) <= cpu_target
            lines.append(("CPU (s)", f"{cpu[0]:.3f}", f"{cpu[1]:.3f}", ratio(cpu),
                          f"<= {cpu_target:.2f} x curl", verdict(ok)))
            if not ok:
                misses.append(f"{title}: CPU {ratio(cpu):.3f} x curl > {cpu_target:.2f}")
        ok = peak_rss <= rss_limit
        lines.append(("peak RSS (MiB)", f"{rss[0] / MIB:.1f}", f"{rss[1] / MIB:.1f}", ratio(rss),
                      f"<= {rss_limit / MIB:.1f} MiB", verdict(ok)))
        if not ok:
            misses.append(f"{title}: peak RSS {peak_rss / MIB:.1f} MiB > {rss_limit / MIB:.1f} MiB")

        if client:
            for figure, of in (("wall (s)", lambda r: r.wall),
                               ("CPU (s)", lambda r: r.user + r.sys)):
                pair = (median(mine, of), median(client, of))
                ok = label == "resume" or ratio(pair) <= FLOOR_CLIENT_AIM
                target = ("(shown only)" if label == "resume"
                          else f"<= {FLOOR_CLIENT_AIM:.2f} x client")
                lines.append((f"{figure.split()[0]} vs client", f"{pair[0]:.3f}",
                              f"{pair[1]:.3f}", ratio(pair), target,
                              "" if label == "resume" else verdict(ok)))
                if not ok:
                    misses.append(f"{title}: {figure.split()[0]} {ratio(pair):.3f} x floor "
                                  f"client > {FLOOR_CLIENT_AIM:.2f}")

        for i, (figure, a, b, r, target, result) in enumerate(lines):
            name = title if i == 0 else ""
            print(f"{name:<22}{figure:<15}{a:>10}{b:>10}{r:>8.3f}   {target:<22}{result}")
        conn = "/".join(str(max(connections[(label, t)], default=0))
                        for t in ("album-dl", "curl", "floor"))
        mib = int(facts["bytes"]) / MIB
        floor_note = FLOOR.get(label, "curl, same addresses and files")
        if label == "resume":
            what = (f"tree present ({facts['pictures']} pictures); "
                    f"{request_count[(label, 'album-dl')]} requests")
        else:
            sizes = ""
            if facts["smallest"] != facts["largest"]:
                sizes = (f" ({int(facts['smallest']) / 1024:.1f} KiB to "
                         f"{largest / MIB:.2f} MiB each)")
            coded = ""
            if facts.get("coding", "identity") != "identity":
                sent = int(facts["sent"])
                coded = (f", sent {facts['coding']}-coded as {sent / MIB:.1f} MiB "
                         f"({int(facts['bytes']) / sent:.2f} to 1)")
            what = (f"{facts['pictures']} pictures, {mib:.1f} MiB{sizes}{coded}, "
                    f"{request_count[(label, 'album-dl')]} requests")
        warmed = any(r.round == 0 for r in runs if r.label == label)
        print(f"{'':<22}{what}; floor: {floor_note}")
        print(f"{'':<22}{len(mine)} timed rounds{' after a warm-up round' if warmed else ''}; "
              f"connections per run (album-dl/curl/client) {conn}; "
              f"{'+'.join(sorted(protocols[label]))}")
        def spread(items):
            walls = [r.wall for r in items]
            return f"{min(walls):.3f}-{max(walls):.3f}"
        print(f"{'':<22}wall range over the rounds: album-dl {spread(mine)}, "
              f"curl {spread(floor)}" + (f", client {spread(client)}" if client else ""))
        if label in presence:
            # The least a resumed run can cost: curl's listing fetch plus one presence test
            # per picture.
            paths, seconds = presence[label]
            print(f"{'':<22}its presence tests alone: {paths} lstat calls, "
                  f"{seconds * 1000:.1f} ms in one process "
                  f"({seconds / paths * 1e6:.2f} us each; median of 21 passes)")
            print(f"{'':<22}album-dl / (curl + those tests): "
                  f"{wall[0] / (wall[1] + seconds):.3f}")
        print()

    with open(skipped) as f:
        for line in f:
            print(line.rstrip("\n"))

    print()
    if not measured:
        print("no workload was measured")
    elif misses:
        print(f"targets missed: {len(misses)}")
        for miss in misses:
            print(f"  MISS {miss}")
    else:
        print("every target met")
    if failed:
        print("BENCHMARK FAILED: a run failed, a tree was wrong, or the requests differ "
              "(see above)")
        return 1
    print("every tree complete and byte-identical; album-dl, curl and the floor client made "
          "the same requests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
