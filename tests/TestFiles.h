// Whole files as strings, for the tests that compare what was written byte
// for byte or lay out their input files in code.
#ifndef TESTS_TESTFILES_H
#define TESTS_TESTFILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The bytes of the file; empty if it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file holds exactly these bytes afterwards.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#endif
