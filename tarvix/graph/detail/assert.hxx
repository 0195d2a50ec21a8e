// Precondition checks of the graph library. Unlike the standard assert they
// stay active under NDEBUG: an index out of range must stop the process with
// a report, never turn into a silent out-of-bounds access. The report has the
// form of the platform's assertion report (file, line, function, condition).
#pragma once
#ifndef TARVIX_GRAPH_DETAIL_ASSERT_HXX
#define TARVIX_GRAPH_DETAIL_ASSERT_HXX

#include <cstdio>
#include <cstdlib>

namespace tarvix {
namespace graph {
namespace detail {

[[noreturn]] inline void assertionFailed(const char* condition, const char* file, unsigned line,
                                         const char* function) {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace detail
} // namespace graph
} // namespace tarvix

#define TARVIX_GRAPH_ASSERT(condition)                                                             \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::tarvix::graph::detail::assertionFailed(#condition, __FILE__, __LINE__,         \
                                                            __func__))

#endif
