/*
 * Compiles, once for the whole test program, the GoogleTest value printers and failure helpers
 * that GTestInstances.h declares extern. Including that header first is allowed: an explicit
 * instantiation definition may follow an extern declaration of the same specialization, and it is
 * this definition that emits the code the other units link to. Every declaration there needs its
 * twin here, with the same template arguments and parameter types.
 */
#include "tests/GTestInstances.h"

namespace testing {

// PrintToString turns a value into the text GoogleTest shows in a failure message, so each value
// type that tests compare or print gets its own specialization.
template std::string PrintToString<bool>(const bool&);
template std::string PrintToString<int>(const int&);
template std::string PrintToString<unsigned>(const unsigned&);
template std::string PrintToString<unsigned long>(const unsigned long&);
template std::string PrintToString<float>(const float&);
template std::string PrintToString<double>(const double&);
template std::string PrintToString<const char*>(const char* const&);
template std::string PrintToString<std::string>(const std::string&);
template std::string PrintToString<std::vector<char>>(const std::vector<char>&);
template std::string PrintToString<std::vector<int>>(const std::vector<int>&);
template std::string PrintToString<std::vector<unsigned long>>(const std::vector<unsigned long>&);
template std::string PrintToString<std::vector<float>>(const std::vector<float>&);
template std::string PrintToString<std::vector<std::string>>(const std::vector<std::string>&);

namespace internal {

// The template arguments are the two operand types as deduced, in order, so an unsigned long
// compared with an unsigned is its own specialization, apart from two unsigned longs.
template AssertionResult CmpHelperEQFailure<int, int>(const char*, const char*, const int&, const int&);
template AssertionResult CmpHelperEQFailure<unsigned long, unsigned>(const char*, const char*, const unsigned long&,
                                                                     const unsigned&);
template AssertionResult CmpHelperEQFailure<unsigned long, unsigned long>(const char*, const char*,
                                                                          const unsigned long&, const unsigned long&);
template AssertionResult CmpHelperOpFailure<int, int>(const char*, const char*, const int&, const int&, const char*);
template AssertionResult CmpHelperOpFailure<unsigned long, unsigned>(const char*, const char*, const unsigned long&,
                                                                     const unsigned&, const char*);
template AssertionResult CmpHelperOpFailure<unsigned long, unsigned long>(const char*, const char*,
                                                                          const unsigned long&, const unsigned long&,
                                                                          const char*);
template AssertionResult CmpHelperOpFailure<float, float>(const char*, const char*, const float&, const float&,
                                                          const char*);
template AssertionResult CmpHelperOpFailure<double, double>(const char*, const char*, const double&, const double&,
                                                            const char*);
// These take their operands by value, not by reference as the helpers above do, and they back
// EXPECT_FLOAT_EQ and EXPECT_DOUBLE_EQ.
template AssertionResult CmpHelperFloatingPointEQ<float>(const char*, const char*, float, float);
template AssertionResult CmpHelperFloatingPointEQ<double>(const char*, const char*, double, double);

}  // namespace internal
}  // namespace testing
