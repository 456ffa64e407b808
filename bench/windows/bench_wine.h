/* What both programs of the benchmark under Wine measure, and how they print it, so that the
 * engine and the raw calls are timed alike. Plain C, for the raw program. */
#ifndef QUILLET_BENCH_WINE_H
#define QUILLET_BENCH_WINE_H

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Both sides first make the warm-up transfers untimed, so that neither pays alone for what a
 * first transfer costs (Wine sets up its side of the port, pages are touched). The bulk phase
 * is long enough (16 MiB in all) that a moment's load on a shared machine is a small part. */
enum {
  BenchBlockBytes = 4096,
  BenchBlocks = 2048,
  BenchRoundTrips = 2000,
  BenchWarmUpBlocks = 16,
  BenchWarmUpRoundTrips = 100
};

struct BenchResult {
  LARGE_INTEGER frequency, start, bulkEnd, last;
  double roundTripUs[BenchRoundTrips];
};

static void benchStart(struct BenchResult* result) {
  QueryPerformanceFrequency(&result->frequency);
  QueryPerformanceCounter(&result->start);
}

static double benchSecondsSince(const struct BenchResult* result, LARGE_INTEGER from,
                                LARGE_INTEGER* now) {
  QueryPerformanceCounter(now);
  return (double)(now->QuadPart - from.QuadPart) / (double)result->frequency.QuadPart;
}

static void benchBulkDone(struct BenchResult* result) {
  benchSecondsSince(result, result->start, &result->bulkEnd);
  result->last = result->bulkEnd;
}

static void benchRoundTripDone(struct BenchResult* result, int index) {
  LARGE_INTEGER now;
  result->roundTripUs[index] = benchSecondsSince(result, result->last, &now) * 1e6;
  result->last = now;
}

static int benchCompare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* One line a script can read: name, bulk round-trip throughput in bytes per second, median
 * single-byte round trip in microseconds. */
static void benchPrint(const char* name, struct BenchResult* result) {
  double seconds = (double)(result->bulkEnd.QuadPart - result->start.QuadPart) /
                   (double)result->frequency.QuadPart;
  double bytes = 2.0 * (double)BenchBlockBytes * (double)BenchBlocks;
  qsort(result->roundTripUs, BenchRoundTrips, sizeof(double), benchCompare);
  printf("%-10s throughput %.0f bytes/s  latency median %.1f us  p90 %.1f us\n", name,
         bytes / seconds, result->roundTripUs[BenchRoundTrips / 2],
         result->roundTripUs[BenchRoundTrips * 9 / 10]);
}

#endif
