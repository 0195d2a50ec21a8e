// The GoogleTest printers and comparison helpers that nearly every test
// unit uses, compiled once (GTestInstances.cpp) instead of in every unit:
// with the sanitizers each copy is large, and they were a sixth of all the
// code the test units compiled.
#ifndef TESTS_GTESTINSTANCES_H
#define TESTS_GTESTINSTANCES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing {

// An extern template declaration stops each including unit from instantiating this specialization
// itself; the compiler then relies on the one explicit instantiation in GTestInstances.cpp, and a
// declaration here without its twin there can leave the program unable to link. A value of a type
// not listed here still works, instantiated in the unit as usual.
extern template std::string PrintToString<bool>(const bool&);
extern template std::string PrintToString<int>(const int&);
extern template std::string PrintToString<unsigned>(const unsigned&);
extern template std::string PrintToString<unsigned long>(const unsigned long&);
extern template std::string PrintToString<float>(const float&);
extern template std::string PrintToString<double>(const double&);
// The argument is spelled const char* const&, a const reference to the pointer, to match the
// parameter the template has when T is const char*.
extern template std::string PrintToString<const char*>(const char* const&);
extern template std::string PrintToString<std::string>(const std::string&);
// Each element type of vector is a separate specialization, so a vector of another element type is
// instantiated in its own unit.
extern template std::string PrintToString<std::vector<char>>(const std::vector<char>&);
extern template std::string PrintToString<std::vector<int>>(const std::vector<int>&);
extern template std::string PrintToString<std::vector<unsigned long>>(const std::vector<unsigned long>&);
extern template std::string PrintToString<std::vector<float>>(const std::vector<float>&);
extern template std::string PrintToString<std::vector<std::string>>(const std::vector<std::string>&);

namespace internal {

// Operand types pair exactly as deduced at the assertion, left then right, so swapping them, say
// unsigned then unsigned long, names another specialization that is not listed and is built in the
// unit that uses it.
extern template AssertionResult CmpHelperEQFailure<int, int>(const char*, const char*, const int&, const int&);
extern template AssertionResult CmpHelperEQFailure<unsigned long, unsigned>(const char*, const char*,
                                                                            const unsigned long&, const unsigned&);
extern template AssertionResult CmpHelperEQFailure<unsigned long, unsigned long>(const char*, const char*,
                                                                                 const unsigned long&,
                                                                                 const unsigned long&);
// The Op helper also takes the text of the operator, so one specialization per operand pair serves
// every ordering comparison such as EXPECT_LT or EXPECT_GE.
extern template AssertionResult CmpHelperOpFailure<int, int>(const char*, const char*, const int&, const int&,
                                                             const char*);
extern template AssertionResult CmpHelperOpFailure<unsigned long, unsigned>(const char*, const char*,
                                                                            const unsigned long&, const unsigned&,
                                                                            const char*);
extern template AssertionResult CmpHelperOpFailure<unsigned long, unsigned long>(const char*, const char*,
                                                                                 const unsigned long&,
                                                                                 const unsigned long&, const char*);
extern template AssertionResult CmpHelperOpFailure<float, float>(const char*, const char*, const float&, const float&,
                                                                 const char*);
extern template AssertionResult CmpHelperOpFailure<double, double>(const char*, const char*, const double&,
                                                                   const double&, const char*);
// Only float and double have the floating-point equality helper here, and its operands are taken
// by value.
extern template AssertionResult CmpHelperFloatingPointEQ<float>(const char*, const char*, float, float);
extern template AssertionResult CmpHelperFloatingPointEQ<double>(const char*, const char*, double, double);

}  // namespace internal
}  // namespace testing

#endif
