#pragma once
// File input shared by the engine benchmarks.

#include <fstream>
#include <sstream>
#include <string>

namespace vostrel::bench {

// The whole file; empty when it cannot be read (the benchmark then skips).
inline std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vostrel::bench
