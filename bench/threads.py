#!/usr/bin/env python3
"""The measurement behind the thread-count rule (run::threads_for).

Times the count of files of several sizes on several CPU sets (taskset -c)
with every thread count worth trying, beside cat of the same file, rounds
interleaved so that a busy moment of a shared machine falls on every command
alike. Prints per size and CPU set the median time of cat and, for each
thread count, the median as a ratio to cat (0 threads: the one-thread loop).
With PROGRAM=path in the environment it times that program too, with no
terminal (setsid -w), as the column "rule": the count its own rule chooses.

  bench/threads.py THREADS_RUN ROUNDS FILE...

THREADS_RUN is build/bench/bench/quiblton_threads_run (preset bench).
"""
import os
import random
import statistics
import subprocess
import sys
import time


def cpu_sets():
    usable = sorted(os.sched_getaffinity(0))
    sets = [usable[:n] for n in (2, 4, 8) if n < len(usable)]
    return sets + [usable]


def thread_counts(cpus):
    tried = [0, 1, 2, 3, 4, 6, 8, 10, 12, 14, 15, 16]
    return [t for t in tried if t <= max(cpus, 2) and t <= 16]


def timed(argv):
    start = time.perf_counter_ns()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def main():
    threads_run, rounds, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    program = os.environ.get("PROGRAM", "")
    times = {}
    plan = []
    for path in files:
        for cpus in cpu_sets():
            taskset = ["taskset", "-c", ",".join(map(str, cpus))]
            plan.append(((path, len(cpus), "cat"), taskset + ["cat", path]))
            for threads in thread_counts(len(cpus)):
                plan.append(((path, len(cpus), threads),
                             taskset + [threads_run, path, str(threads)]))
            if program:
                plan.append(((path, len(cpus), "rule"),
                             taskset + ["setsid", "-w", program, path]))
    for path in files:
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    for _ in range(rounds):
        random.shuffle(plan)
        for key, argv in plan:
            times.setdefault(key, []).append(timed(argv))
    for path in files:
        for cpus in cpu_sets():
            cat = statistics.median(times[(path, len(cpus), "cat")])
            row = [f"{os.path.basename(path)} {len(cpus):2d} CPUs: cat {cat:7.1f} ms"]
            columns = thread_counts(len(cpus)) + (["rule"] if program else [])
            for threads in columns:
                ratio = statistics.median(times[(path, len(cpus), threads)]) / cat
                row.append(f"{threads}:{ratio:.2f}")
            print("  ".join(row), flush=True)


if __name__ == "__main__":
    main()
