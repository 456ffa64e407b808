#!/usr/bin/env python3
"""Reads the lines of the Wine benchmark's runs and prints the engine's medians against the
raw calls' as ratios of time (1.0: as fast; above 1: the engine takes longer)."""

import re
import statistics
import sys

LINE = re.compile(r"^(raw Win32|engine)\s+throughput (\d+) bytes/s\s+latency median ([\d.]+) us")

runs = {"raw Win32": [], "engine": []}
for line in sys.stdin:
    match = LINE.match(line)
    if match:
        runs[match[1]].append((float(match[2]), float(match[3])))
if not runs["raw Win32"] or not runs["engine"]:
    sys.exit("no benchmark results")
raw_rate = statistics.median(rate for rate, _ in runs["raw Win32"])
raw_latency = statistics.median(latency for _, latency in runs["raw Win32"])
engine_rate = statistics.median(rate for rate, _ in runs["engine"])
engine_latency = statistics.median(latency for _, latency in runs["engine"])
print(f"medians of {len(runs['engine'])} runs: throughput raw {raw_rate:.0f} bytes/s, engine "
      f"{engine_rate:.0f} bytes/s (time ratio {raw_rate / engine_rate:.2f}); 1-byte round trip "
      f"raw {raw_latency:.1f} us, engine {engine_latency:.1f} us "
      f"(ratio {engine_latency / raw_latency:.2f})")
