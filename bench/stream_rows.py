#!/usr/bin/env python3
"""Runs one live tavrik run and measures it from the outside.

The tavrik command line (after "--") must write its rows on standard output
(--json -); each row is stamped with the wall-clock time it arrived, and
after chosen rows the processes of the run (tavrik, its receiving process
and its workers) are looked at in /proc: resident memory, processor time,
threads. Three reports:

  memory  --at 200,1000 --queue-mib Q  resident memory after those rows
  latency --send-times FILE          a frame's send (tavrik-replay
                                     --send-times) to its row, against the
                                     row's own "seconds"
  cpu     --at M,N [--pace HZ]       per-frame seconds, the processor time
                                     of the run's processes per frame from
                                     row M to row N, and
                                     the cores that keep pace with HZ frames
                                     a second

The command should keep its processes alive a moment after its last row
(--idle rather than --series), so that a look after the last row finds them
at rest rather than ending.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def parent_of(pid):
    with open("/proc/%s/stat" % pid) as f:
        text = f.read()
    return int(text[text.rindex(")") + 2:].split()[1])


def descendants(root):
    """The process `root` and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                children.setdefault(parent_of(name), []).append(int(name))
            except (OSError, ValueError):
                pass  # gone meanwhile
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def look_at(pid):
    """Resident KiB, processor seconds and threads of one process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open("/proc/%d/statm" % pid) as f:
        resident_pages = int(f.read().split()[1])
    return {"pid": pid, "rss_kib": resident_pages * PAGE_KIB,
            "cpu_s": (int(fields[11]) + int(fields[12])) / TICKS,
            "threads": int(fields[17])}


def role(process, root):
    # The receiving process runs the ZeroMQ library's threads; workers
    # and the run itself hold one thread each.
    if process["pid"] == root:
        return "tavrik"
    return "receiver" if process["threads"] > 1 else "worker"


def sample(root):
    processes = []
    for pid in descendants(root):
        try:
            processes.append(look_at(pid))
        except OSError:
            pass
    for process in processes:
        process["role"] = role(process, root)
    return processes


def run(command, sample_at):
    """Rows with their arrival times, and the samples taken after rows."""
    started = time.time()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rows, samples = [], {}
    for line in child.stdout:
        arrived = time.time()
        row = json.loads(line)
        row["arrived"] = arrived
        rows.append(row)
        if len(rows) in sample_at:
            samples[len(rows)] = sample(child.pid)
    status = child.wait()
    if status != 0:
        print("note: tavrik ended with status %d" % status, file=sys.stderr)
    return rows, samples, (rows[-1]["arrived"] if rows else time.time()) - started


def counts(text):
    return sorted({int(n) for n in text.split(",")})


def mib(kib):
    return kib / 1024.0


def total_kib(processes, roles=("tavrik", "receiver", "worker")):
    return sum(p["rss_kib"] for p in processes if p["role"] in roles)


def report_memory(rows, samples, compare, queue_mib):
    """Resident memory after the rows in `compare` (two counts).

    The receiving process holds the messages queued for it (ZMQ_RCVHWM, and
    the one it is handing over) while the sender is ahead, and none once the
    series is over: its part may differ by that much. tavrik and its workers
    hold no queue and must stay within 1 MiB.
    """
    print("  rows %d (status ok: %d)" % (len(rows), sum(r["status"] == "ok" for r in rows)))
    profile = ["%d: %.0f" % (n, mib(total_kib(samples[n]))) for n in sorted(samples)]
    print("  total MiB after rows " + ", ".join(profile))
    for n in compare:
        processes = samples.get(n)
        if not processes:
            print("  after frame %-5d not measured (the run had ended)" % n)
            return
        parts = ", ".join("%s %.1f" % (p["role"], mib(p["rss_kib"]))
                          for p in sorted(processes, key=lambda p: p["role"]))
        print("  after frame %-5d %7.1f MiB in %d processes (%s)"
              % (n, mib(total_kib(processes)), len(processes), parts))
    first, last = (samples[n] for n in compare)
    frames = compare[1] - compare[0]
    held = mib(total_kib(last, ("tavrik", "worker")) - total_kib(first, ("tavrik", "worker")))
    queue = mib(total_kib(last, ("receiver",)) - total_kib(first, ("receiver",)))
    same = abs(held) <= 1.0 and abs(queue) <= queue_mib
    print("  change: tavrik and workers %+.1f MiB (%+.1f KiB a frame; the same: within 1 MiB),"
          % (held, 1024 * held / frames))
    print("          receiver %+.1f MiB (within its queue, %.1f MiB)   %s"
          % (queue, queue_mib, "met" if same else "NOT met"))


def read_send_times(path):
    sent = {}
    with open(path) as f:
        for line in f:
            series_id, image_id, seconds = line.split()
            sent[(int(series_id), int(image_id) + 1)] = float(seconds)
    return sent


def report_latency(rows, send_times):
    sent = read_send_times(send_times)
    delays, seconds = [], []
    for row in rows:
        key = (row["series_id"], row["frame"])
        if row["status"] == "ok" and key in sent:
            delays.append(row["arrived"] - sent[key])
            seconds.append(row["seconds"])
    if not delays:
        print("  no rows matched a send time")
        return
    delay, analysis = statistics.median(delays), statistics.median(seconds)
    ratio = delay / analysis
    print("  rows %d; send to row: median %.0f ms (%.0f to %.0f ms)"
          % (len(delays), 1000 * delay, 1000 * min(delays), 1000 * max(delays)))
    print("  the rows' analysis (\"seconds\"): median %.0f ms" % (1000 * analysis))
    print("  send to row / analysis, medians   %5.2f  (target <= 1.50)  %s"
          % (ratio, "met" if ratio <= 1.5 else "NOT met"))


def report_cpu(rows, samples, wall, at, pace):
    seconds = [r["seconds"] for r in rows if r["status"] == "ok"]
    if not seconds:
        print("  no frame was screened")
        return
    median = statistics.median(seconds)
    print("  %d frames in %.1f s (%.2f frames/s); a frame's \"seconds\": median %.3f s,"
          " %.3f to %.3f" % (len(rows), wall, len(rows) / wall, median, min(seconds), max(seconds)))
    if len(at) != 2 or not all(n in samples for n in at):
        return
    # Between two rows, so that the start of the run (and of the series)
    # counts for no frame.
    frames = at[1] - at[0]
    per_frame = {}
    for when, sign in ((at[0], -1), (at[1], 1)):
        for p in samples[when]:
            per_frame[p["role"]] = per_frame.get(p["role"], 0.0) + sign * p["cpu_s"] / frames
    print("  processor time a frame, rows %d to %d: " % tuple(at) + ", ".join(
        "%s %.3f s" % item for item in sorted(per_frame.items())))
    if pace:
        # The run itself and its receiving process are one thread each: a
        # run passes no more frames a second than the busier of them allows.
        serial = max(per_frame.get("tavrik", 0.0), per_frame.get("receiver", 0.0))
        print("  at %g frames/s: %.0f worker cores of this machine's speed; one run's own"
              " processes pass at most %.0f frames/s" % (pace, pace * median, 1 / serial))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("report", choices=("memory", "latency", "cpu"))
    parser.add_argument("--at", type=counts, default=[], help="rows after which to look")
    parser.add_argument("--every", type=int, default=0, help="look after every N rows too")
    parser.add_argument("--queue-mib", type=float, default=0.0,
                        help="what the receiver's queue may hold (memory)")
    parser.add_argument("--send-times")
    parser.add_argument("--pace", type=float, default=0.0, help="frames a second to keep pace with")
    arguments = sys.argv[1:]
    split = arguments.index("--") if "--" in arguments else len(arguments)
    options = parser.parse_args(arguments[:split])
    command = arguments[split + 1:]
    if not command:
        parser.error("no tavrik command after --")
    sample_at = set(options.at)
    if options.every > 0:
        sample_at.update(range(options.every, max(options.at + [0]) + 1, options.every))
    rows, samples, wall = run(command, sample_at)
    if options.report == "memory":
        report_memory(rows, samples, options.at, options.queue_mib)
    elif options.report == "latency":
        report_latency(rows, options.send_times)
    else:
        report_cpu(rows, samples, wall, options.at, options.pace)


if __name__ == "__main__":
    main()
