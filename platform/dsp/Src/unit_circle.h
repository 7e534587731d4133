// Points on the unit circle, computed at compile time, for the transform's constant tables.
#ifndef MICBOARD_DSP_UNIT_CIRCLE_H
#define MICBOARD_DSP_UNIT_CIRCLE_H

namespace micboard::dsp {

struct UnitPoint {
    double c; // cos
    double s; // sin
};

// cos and sin of x for |x| <= pi/4, from their Taylor series to the x^25 term: the first term
// left out is below 1e-25, far under double's resolution.
constexpr UnitPoint unit_point_near_zero(double x) {
    const double x2 = x * x;
    double s = 1.0;
    double c = 1.0;
    for (int i = 12; i >= 1; --i) {
        s = 1.0 - x2 / ((2.0 * i) * (2.0 * i + 1.0)) * s;
        c = 1.0 - x2 / ((2.0 * i - 1.0) * (2.0 * i)) * c;
    }
    return {c, x * s};
}

// cos and sin of 2*pi*k/n, to double precision. The angle is reduced to the first octant with
// integer arithmetic, so the multiples of pi/4 come out exact where they can (0, 1, -1) and the
// symmetries of the circle hold exactly.
constexpr UnitPoint unit_point(long long k, long long n) {
    constexpr double kHalfPi = 1.57079632679489661923;
    k %= n;
    if (k < 0) {
        k += n;
    }
    const long long quadrant = 4 * k / n;     // 0..3
    const long long a = 4 * k - quadrant * n; // angle within the quadrant: (pi/2) * a / n
    UnitPoint q{};
    if (2 * a <= n) {
        q = unit_point_near_zero(kHalfPi * static_cast<double>(a) / static_cast<double>(n));
    } else {
        const UnitPoint r =
            unit_point_near_zero(kHalfPi * static_cast<double>(n - a) / static_cast<double>(n));
        q = {r.s, r.c};
    }
    switch (quadrant) {
    case 0:
        return q;
    case 1:
        return {-q.s, q.c};
    case 2:
        return {-q.c, -q.s};
    default:
        return {q.s, -q.c};
    }
}

} // namespace micboard::dsp

#endif // MICBOARD_DSP_UNIT_CIRCLE_H
