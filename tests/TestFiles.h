// Whole files as strings, for the tests that compare what was written byte
// for byte or lay out their input files in code.
#ifndef TESTS_TESTFILES_H
#define TESTS_TESTFILES_H

#include <filesystem>
#include <string>

// The bytes of the file; empty if it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The file holds exactly these bytes afterwards.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

#endif
