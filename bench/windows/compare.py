#!/usr/bin/env python3
"""Reads the lines of the Wine benchmark's runs, in pairs of a raw run and an engine run in
either order, and prints the engine's figures against the raw calls' as ratios of time (1.0: as
fast; above 1: the engine takes longer). Each pair ran back to back, under the same load of a
shared machine, so the ratio of each pair is taken first and the median of those is the result.
The best run of each side, which the load disturbed least, gives a second view."""

import re
import statistics
import sys

LINE = re.compile(r"^(raw Win32|engine)\s+throughput (\d+) bytes/s\s+latency median ([\d.]+) us")

waiting = {}
rates, latencies = [], []
best = {"raw Win32": [0.0, float("inf")], "engine": [0.0, float("inf")]}
for line in sys.stdin:
    match = LINE.match(line)
    if not match:
        continue
    figures = (float(match[2]), float(match[3]))
    best[match[1]] = [max(best[match[1]][0], figures[0]), min(best[match[1]][1], figures[1])]
    waiting[match[1]] = figures
    if len(waiting) == 2:
        raw, engine = waiting["raw Win32"], waiting["engine"]
        rates.append(raw[0] / engine[0])
        latencies.append(engine[1] / raw[1])
        waiting = {}
if not rates:
    sys.exit("no benchmark results")
print(f"median of {len(rates)} pairs: bulk round trips take {statistics.median(rates):.2f} times "
      f"as long through the engine (pairs {min(rates):.2f} to {max(rates):.2f}); a 1-byte round "
      f"trip {statistics.median(latencies):.2f} times (pairs {min(latencies):.2f} to "
      f"{max(latencies):.2f})")
print(f"best runs: throughput raw {best['raw Win32'][0]:.0f} bytes/s, engine "
      f"{best['engine'][0]:.0f} bytes/s (ratio {best['raw Win32'][0] / best['engine'][0]:.2f}); "
      f"1-byte round trip raw {best['raw Win32'][1]:.1f} us, engine {best['engine'][1]:.1f} us "
      f"(ratio {best['engine'][1] / best['raw Win32'][1]:.2f})")
