#pragma once
// Elementary functions that give the same bits on every platform, for values
// that must not differ between machines (filter designs, gains, curves). Each is
// a fixed series, so no libm difference can move a coefficient.
//
// All of them: any thread, wait-free; pure.

namespace kv6::dsp {

// e^x by range reduction with ln 2 and a fixed 14-term Taylor series.
double portableExp(double x) noexcept;

// ln x for x > 0: the mantissa brought into [sqrt(0.5), sqrt(2)) by halving or
// doubling, then 2 (u + u^3/3 + ... + u^29/29) with u = (m - 1)/(m + 1).
// 0 gives -infinity, a negative value or NaN gives NaN, +infinity gives +infinity.
double portableLog(double x) noexcept;

// sqrt x: e^(ln x / 2) by the two functions above, then three Newton steps.
// 0 (or a negative value, or NaN) gives 0; +infinity gives +infinity.
double portableSqrt(double x) noexcept;

// sin x: x reduced to [-pi, pi], folded into [-pi/2, pi/2], Taylor series through x^21.
// A non-finite x gives NaN.
double portableSin(double x) noexcept;

// cos x = sin(x + pi/2).
double portableCos(double x) noexcept;

}  // namespace kv6::dsp
