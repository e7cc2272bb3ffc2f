#pragma once
// Elementary functions that give the same bits on every platform, for values
// that must not differ between machines (gains, curves).

namespace kv6::dsp {

// e^x by range reduction with ln 2 and a fixed 14-term Taylor series.
double portableExp(double x) noexcept;

}  // namespace kv6::dsp
