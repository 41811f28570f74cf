// LPC analysis of the multi-rate codec and the conversions between LPC
// coefficients, line spectral pairs (LSP) and line spectral frequencies
// (LSF), with LSF interpolation and spectral weighting.  Every step runs
// through the fixed-point operators, so encoder and decoder rebuild the same
// filters from the same indices.
//
// The analysis side (Autocorrelate .. LpcToLsf) is encoder only and is not in
// the decoder build of the core; LSF to LPC, interpolation and weighting are
// in every build.
#ifndef TETHRA_MRC_LPC_ANALYSIS_H
#define TETHRA_MRC_LPC_ANALYSIS_H

#include <array>
#include <span>

#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc {

// Autocorrelations r[0..10] in double precision, normalised so that r[0] is
// at least 0x40000000, lag-windowed.
using Autocorrelations = std::array<HiLo, kLpcOrder + 1>;

// Weighting factor of the perceptual filter: 0.7 in Q15.
inline constexpr Word16 kWeightingGamma = 22937;

// --- encoder only ---------------------------------------------------------

// Window, autocorrelation and lag window of the 200 analysis samples.
Autocorrelations Autocorrelate(std::span<const Word16, kAnalysisLength> speech);
// Levinson-Durbin recursion in double precision.  Writes a and returns true
// when the recursion completes; an unstable step (|K| > 32750/32768) leaves a
// as it was and returns false.
bool SolveLevinson(const Autocorrelations& r, LpcCoefficients& a);
// Autocorrelate then SolveLevinson.
bool AnalyseLpc(std::span<const Word16, kAnalysisLength> speech, LpcCoefficients& a);

// Chebyshev evaluation of one of the two LSP polynomials (6 coefficients) at
// the cosine x.
Word16 EvalChebyshev(Word16 x, const std::array<Word16, 6>& f);
// Roots of the LSP polynomials of a, decreasing; returns how many were found
// (fewer than 10 when the search grid runs out).
int FindLspRoots(const LpcCoefficients& a, LspVector& lsp);
// LSP to LSF, in place.
void LspToLsf(std::array<Word16, kLpcOrder>& values);
// LSF of a; when fewer than 10 roots are found, pastLsf (the previous frame's
// quantised LSF) is returned instead.
LsfVector LpcToLsf(const LpcCoefficients& a, const LsfVector& pastLsf);

// --- every build ----------------------------------------------------------

// LSF to LSP, in place.  LSF values outside 0..16384 are taken as the nearest
// end of that range, so the cosine table is never indexed outside.
void LsfToLsp(std::array<Word16, kLpcOrder>& values);
// The sum or difference polynomial (Q24) of five LSP values.
std::array<Word32, 6> LspPolynomial(const std::array<Word16, 5>& q);
LpcCoefficients LspToLpc(const LspVector& lsp);
LpcCoefficients LsfToLpc(LsfVector lsf);

// Interpolates two LSF sets: weight w (Q15) on the old one, 32767 - w on the new.
LsfVector InterpolateLsf(const LsfVector& oldLsf, const LsfVector& newLsf, Word16 w);
// Bandwidth expansion a[i] * gamma^i.
LpcCoefficients WeightLpc(const LpcCoefficients& a, Word16 gamma);

}  // namespace tethra::mrc

#endif
