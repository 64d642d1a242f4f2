#pragma once

namespace nivelux {

// How a plan is chosen. FFTW's estimate is instant, but on the sizes of camera photos its plans
// take about one and a half times as long as the fastest ones, which only timing candidates
// finds: a few seconds for a photo's size, worth it over a folder of photos, too long to keep
// one photo waiting. A measured plan goes into FFTW's wisdom, which export_fft_wisdom hands out
// to be kept for later runs.
//
// Plans differ only in the order of their sums, so two plans' results differ by a few units in
// the last place of a double. Rounded to single precision and truncated to 8 or 16 bits, a
// sample changes only if it lay that close to a rounding boundary: none did in 440 million 8-bit
// and 57 million 16-bit samples of photos restored both ways.
enum class FftPlanning {
    quick,     // a measured plan the wisdom holds, or else FFTW's estimate
    measured,  // a measured plan, from the wisdom or timed now
};

}  // namespace nivelux
