/*
 * Reads the test process's own memory, open sockets and a folder's disk use from Linux /proc and
 * the filesystem, for tests that check for leaks. Each reader returns -1 when /proc gives no
 * answer.
 */
#include "tests/support/process_memory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {

namespace {

// Matches "VmRSS:" with its colon so only that exact field is found. strtol skips the padding, so
// "VmRSS:   1234 kB" gives 1234.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

long ResidentKb() { return StatusKb("VmRSS"); }

long PeakResidentKb() { return StatusKb("VmHWM"); }

bool ResetPeakResident() {
  // "5" resets the peak resident size (Linux 4.0 and later).
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(refs);
}

uintmax_t FolderBytes(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  uintmax_t total = 0;
  // The walk stops at the first error and returns the bytes counted so far.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) total += it->file_size(error);
  }
  return total;
}

int OpenSockets() {
  namespace fs = std::filesystem;
  std::error_code error;
  int sockets = 0;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code readError;
    const fs::path target = fs::read_symlink(it->path(), readError);
    // Socket descriptors link to targets like "socket:[12345]". Other descriptors, such as the one
    // this listing itself holds, are not counted.
    if (!readError && target.native().rfind("socket:", 0) == 0) ++sockets;
  }
  return error ? -1 : sockets;
}

}  // namespace test_support
