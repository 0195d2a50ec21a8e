/*
 * Reads a whole file into a string, or writes a string to a file, both in binary mode.
 */
#include "tests/TestFiles.h"

#include <fstream>
#include <iterator>

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream truncates the file and closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}
