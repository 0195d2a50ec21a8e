// Compiles a header of kernels once per instruction-set path: the header
// named by FLOW_PATH_KERNELS is included in the namespaces baseline, avx2
// and avx512 (inside the anonymous namespace), each of which names its
// path's lanes as `Lanes` (NFlowLanes::Sse2, Avx2, Avx512); the wider paths
// are compiled under their target pragma, with FLOW_PATH_GATHERS defined
// (their lanes have gathers). A caller then chooses a path's functions at
// run time (NCpu::current()).
//
// Included by the source that uses the kernels, after everything the
// kernels use is declared (hence no include guard).
#ifndef FLOW_PATH_KERNELS
#error "FLOW_PATH_KERNELS names the header of kernels to compile per path"
#endif

namespace {
namespace baseline {
namespace Lanes = NFlowLanes::Sse2;
#include FLOW_PATH_KERNELS
}  // namespace baseline
}  // namespace

#pragma GCC push_options
#pragma GCC target("avx2")
#define FLOW_PATH_GATHERS
namespace {
namespace avx2 {
namespace Lanes = NFlowLanes::Avx2;
#include FLOW_PATH_KERNELS
}  // namespace avx2
}  // namespace
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
// The false -Wuninitialized reports of GCC 12's AVX-512 intrinsics, see
// FlowLanes.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace {
namespace avx512 {
namespace Lanes = NFlowLanes::Avx512;
#include FLOW_PATH_KERNELS
}  // namespace avx512
}  // namespace
#undef FLOW_PATH_GATHERS
#pragma GCC diagnostic pop
#pragma GCC pop_options
