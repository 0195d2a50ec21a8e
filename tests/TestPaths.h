// Paths for the files a test writes. They are unique per test and process,
// so that ctest can run the tests of one program in parallel.
#ifndef TESTS_TESTPATHS_H
#define TESTS_TESTPATHS_H

#include <filesystem>
#include <string>

std::string uniqueTestPath(const std::string& stem);

// An empty directory at uniqueTestPath(stem), made anew: whatever an earlier
// run of the same test left there is gone.
std::filesystem::path freshTestDirectory(const std::string& stem);

#endif
