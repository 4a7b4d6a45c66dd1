#!/usr/bin/python3
"""Independent reference of the surface routing's per-cell rules, written with numpy.

  surfrout_reference.py direction DEM CELLSIZE   -> per cell: row col class code S A
  surfrout_reference.py roughness CASES          -> per case line: k

DEM: first line "nrows ncols", then nrows lines of ncols elevations (row 1 = north). Every cell
lies inside the zones (zone value 1), heads are 0 and no cell is a river cell; the weights use
method 1 with a plan curvature <= 0. CASES: one case a line, "type v d dp ax ay kST a1 b1 e1 a2
b2 e2 R r cWR dmin epsA NA".
"""
import math
import sys

import numpy as np

DEG = 57.29577951307855
RAD = 0.017453
# neighbours 1..8 clockwise from north: (row offset, column offset)
OFF = [None, (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def direction(z, r, c, cs):
    nr, nc = z.shape
    inside = lambda rr, cc: 0 <= rr < nr and 0 <= cc < nc
    l0 = z[r, c]
    s = np.zeros(9)
    for x in range(1, 9):
        rr, cc = r + OFF[x][0], c + OFF[x][1]
        dist = cs * (1.414 if x % 2 == 0 else 1.0)
        s[x] = (l0 - z[rr, cc]) / dist if inside(rr, cc) else -9999.0
    interior = 0 < r < nr - 1 and 0 < c < nc - 1
    cls = 2 if interior else 3
    best = 1
    for x in range(2, 9):
        if s[x] > s[best]:
            best = x
    S = s[best]
    A = (best - 1) * 45.0
    if np.count_nonzero(s[1:] == S) >= 2:
        def orth(x):
            rr, cc = r + OFF[x][0], c + OFF[x][1]
            if inside(rr, cc):
                return z[rr, cc]
            o = (x + 3) % 8 + 1
            ro, co = r + OFF[o][0], c + OFF[o][1]
            return 2 * l0 - z[ro, co] if inside(ro, co) else l0
        gns = (orth(1) - orth(5)) / (2 * cs)
        gew = (orth(3) - orth(7)) / (2 * cs)
        if gew == 0:
            A = 180.0 if gns > 0 else 0.0
        else:
            A = 180 - math.atan(gns / gew) * DEG + 90 * math.copysign(1, gew)
        if cls == 3:
            S = 0.0 if (gns == 0 and gew == 0) else math.atan(math.hypot(gew, gns)) * DEG
    return cls, S, A


def weights_code(z, r, c, cls, S, A):
    """Method 1 direction code (plan curvature <= 0)."""
    nr, nc = z.shape
    l0 = z[r, c]
    w = np.zeros(9)
    if cls == 2 and S != 0:
        a = A - 360 if A > 337.5 else A
        d = int(math.floor((a + 22.5) / 45)) + 1
        delta = a - 45 * (d - 1)
        m = math.cos(delta * RAD)
        if delta > 0:
            ang = (45 - delta) * RAD
            p, q = abs(math.cos(ang) * m), abs(math.sin(ang) * m)
        else:
            ang = (45 + delta) * RAD
            p, q = abs(math.sin(ang) * m), abs(math.cos(ang) * m)
        p, m, q = [0 if v < 1e-4 else v for v in (p, m, q)]
        t = p + m + q
        w[d] = m / t
        w[8 if d == 1 else d - 1] = p / t
        w[1 if d == 8 else d + 1] = q / t
        for x in range(1, 9):
            rr, cc = r + OFF[x][0], c + OFF[x][1]
            if w[x] > 0 and z[rr, cc] > l0:
                w[x] = 0
        if w.sum() > 0:
            return cls, d
        cls = 3
    d = 0
    for x in range(1, 9):
        rr, cc = r + OFF[x][0], c + OFF[x][1]
        if not (0 <= rr < nr and 0 <= cc < nc):
            continue
        drop = l0 - z[rr, cc]
        w[x] = (drop / 1.4142135 if x % 2 == 0 else drop) if drop > 1e-5 else 0
        if w[x] > 0 and (d == 0 or w[x] > w[d]):
            d = x
    return cls, d


def run_direction(path, cs):
    with open(path) as f:
        nr, nc = map(int, f.readline().split())
        z = np.loadtxt(f).reshape(nr, nc)
    out = []
    for r in range(nr):
        for c in range(nc):
            cls, S, A = direction(z, r, c, cs)
            cls, code = weights_code(z, r, c, cls, S, A)
            out.append("%d %d %d %d %.17g %.17g" % (r + 1, c + 1, cls, code, S, A))
    print("\n".join(out))


def roughness(t, v, d, dp, ax, ay, kst, c1, c2, R, r, cwr, dmin, eps_a, n_a):
    if t == 1:
        re = v * 4000000 * d
        a, b, e = c1 if re < 20000 else c2
        return re ** e / (a * (100 * R) ** b)
    if t != 2:
        return kst
    lam = 0.0
    if dp >= 0.001 and d >= dmin:
        rep = dp * v * 1e6
        cw = 3.07 * rep ** -0.168 if rep < 800 else 1.0 if rep < 8000 else 1.2 if rep < 10000 else cwr
        I = r
        if cw * r / v ** 2 > 0.04:
            I = v ** 2 / cw / 25
        anl = 50 * dp
        if anl > eps_a and n_a > 0:
            for _ in range(n_a):
                new = 128.9 * cw * dp * (1 + 9.8159 * anl * I / (0.5 * v ** 2)) ** -2.14
                done = abs(new - anl) <= eps_a
                anl = new
                if done:
                    break
        anb = 0.24 * anl ** 0.59 * (cw * dp) ** 0.41
        f = 1.15 * (anl / ax) ** -0.48 + 0.5 * (anb / ay) ** 1.1
        fr = v / math.sqrt(9.8159 * d)
        B = max(5 * dp, ay)
        K = B / (B - dp)
        if K * K * K * fr > 0.666:
            fr = 2 / (3 * K * K * K)
        fr = max(fr, 0.05)
        if n_a <= 0:
            E = 0.4
        else:
            y = 0.6
            for _ in range(n_a):
                y2 = (y - K) * 2 * fr / (y * y - 1)
                if abs(y - y2) <= 1e-4:
                    break
                y = y2
            E = 1 - y2
        lam = 4 * d * dp / (B * ax) * ((2 / fr ** 2) * E + 1.31 * cw * f)
    d3 = d ** 0.3333
    rad = 78.5272 / ((78.5272 / (kst ** 2 * d3) + lam) * d3)
    return math.sqrt(rad) if rad > 0 else 0.001


def run_roughness(path):
    for line in open(path):
        if not line.strip():
            continue
        v = [float(x) for x in line.split()]
        k = roughness(int(v[0]), v[1], v[2], v[3], v[4], v[5], v[6], v[7:10], v[10:13], v[13],
                      v[14], v[15], v[16], v[17], int(v[18]))
        print("%.17g" % k)


if __name__ == "__main__":
    if sys.argv[1] == "direction":
        run_direction(sys.argv[2], float(sys.argv[3]))
    else:
        run_roughness(sys.argv[2])
