// The native library of the extension benchmarks: one function of two reals.
extern "C" double add2(double a, double b) { return a + b; }
