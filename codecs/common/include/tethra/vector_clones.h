// TETHRA_VECTOR_CLONES marks a function whose loops the compiler vectorises:
// on x86-64 it is built once for the baseline processor and once for AVX2,
// and the program loader picks the AVX2 build only where the running
// processor has it, so no build is tied to the machine it was made on.
// Every build performs the same IEEE operations on each element in the same
// order (codec code is compiled without contraction into fused multiply-adds
// and without fast-math, and vectorised loops run over independent
// elements), so the results are identical on every processor.  Elsewhere the
// mark is empty and the portable build is the only one.
//
// TETHRA_INLINE_INTO_CLONES marks a helper that such a function calls: it is
// always inlined, so that each build of the caller gets its own build of it.
//
// TETHRA_RUNTIME_AVX2 is 1 where the clones are built: there a loop whose
// vector form the compiler does not find may also be written with AVX2
// intrinsics (in a function marked TETHRA_AVX2), beside its portable form,
// and the program takes the AVX2 form only where
// __builtin_cpu_supports("avx2") says the processor has it.  Both forms must
// give the same result; the portable builds have only the portable form.
#ifndef TETHRA_VECTOR_CLONES_H
#define TETHRA_VECTOR_CLONES_H

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(TETHRA_NO_VECTOR_CLONES)
#define TETHRA_VECTOR_CLONES __attribute__((target_clones("default", "avx2")))
#define TETHRA_RUNTIME_AVX2 1
#define TETHRA_AVX2 __attribute__((target("avx2")))
#else
#define TETHRA_VECTOR_CLONES
#define TETHRA_RUNTIME_AVX2 0
#endif

// TETHRA_PICK_AVX2(avx2, portable) is the AVX2 form of a function where the
// clones are built and the running processor has AVX2, and the portable
// form otherwise; the AVX2 form is named only where it exists.
#if TETHRA_RUNTIME_AVX2
namespace tethra {
inline bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
}  // namespace tethra
#define TETHRA_PICK_AVX2(avx2, portable) (tethra::ProcessorHasAvx2() ? (avx2) : (portable))
#else
#define TETHRA_PICK_AVX2(avx2, portable) (portable)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TETHRA_INLINE_INTO_CLONES inline __attribute__((always_inline))
#else
#define TETHRA_INLINE_INTO_CLONES inline
#endif

#endif
