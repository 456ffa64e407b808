/* The baseline for the engine's benchmark under Wine: the same transfers through the raw Win32
 * calls, in plain C. Against a device that echoes every byte: bulk round trips (a block out,
 * the same block back) and single-byte round trips.
 *   bench_wine_raw COM20 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/windows/bench_wine.h"

/* Shared by all transfers; with a single record, one transfer must finish before the next starts. */
static HANDLE port;
static OVERLAPPED record;

/* Starts an overlapped read or write and, if it is left pending, blocks until it ends, so callers
   see a synchronous call. */
static DWORD transfer(BOOL reading, unsigned char* data, DWORD length) {
  DWORD moved = 0;
  BOOL done;
  /* Carried over the memset, which would otherwise wipe the handle. */
  HANDLE event = record.hEvent;
  memset(&record, 0, sizeof record);
  record.hEvent = event;
  done = reading ? ReadFile(port, data, length, &moved, &record)
                 : WriteFile(port, data, length, &moved, &record);
  if (!done && GetLastError() == ERROR_IO_PENDING)
    GetOverlappedResult(port, &record, &moved, TRUE);
  return moved;
}

static int roundTrip(unsigned char* data, DWORD length) {
  DWORD got = 0;
  if (transfer(FALSE, data, length) != length)
    return 0;
  /* A read can end short: if 1000 of 4096 bytes come, the next asks for 3096 at offset 1000. Zero
     bytes fail the trip instead of looping on. */
  while (got < length) {
    DWORD moved = transfer(TRUE, data + got, length - got);
    if (moved == 0)
      return 0;
    got += moved;
  }
  return 1;
}

int main(int argc, char** argv) {
  wchar_t path[64];
  DCB settings;
  /* A read ends early once 65,535 ms pass between two bytes; the zeros turn off the total limits
     for reads and writes. */
  COMMTIMEOUTS timeouts = {0xFFFF, 0, 0, 0, 0};
  static unsigned char block[BenchBlockBytes];
  struct BenchResult result;
  int i;
  /* Win32 needs the device prefix to open ports numbered above 9, such as the default COM20. */
  swprintf(path, 64, L"\\\\.\\%hs", argc > 1 ? argv[1] : "COM20");
  port = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, NULL);
  if (port == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open %ls: %lu\n", path, GetLastError());
    return 1;
  }
  /* The present state is read first so that fields not set below keep their values. */
  memset(&settings, 0, sizeof settings);
  settings.DCBlength = sizeof settings;
  GetCommState(port, &settings);
  settings.BaudRate = 115200;
  settings.ByteSize = 8;
  settings.fBinary = 1;
  SetCommState(port, &settings);
  SetCommTimeouts(port, &timeouts);
  /* Manual reset, as overlapped waits need; made before the first transfer, since each one reuses
     it. */
  record.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  for (i = 0; i < BenchBlockBytes; ++i)
    block[i] = (unsigned char)i;

  for (i = 0; i < BenchWarmUpBlocks + BenchWarmUpRoundTrips; ++i) {
    if (!roundTrip(block, i < BenchWarmUpBlocks ? BenchBlockBytes : 1))
      return 2;
  }
  benchStart(&result);
  for (i = 0; i < BenchBlocks; ++i) {
    if (!roundTrip(block, BenchBlockBytes))
      return 2;
  }
  benchBulkDone(&result);
  for (i = 0; i < BenchRoundTrips; ++i) {
    if (!roundTrip(block, 1))
      return 3;
    benchRoundTripDone(&result, i);
  }
  benchPrint("raw Win32", &result);
  CloseHandle(port);
  return 0;
}
