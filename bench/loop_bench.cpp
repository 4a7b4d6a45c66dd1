// What a cell loop costs on the threads, the measurement behind ForEachRow's choice between the
// calling thread and the team (core/process/parallel.h): an empty loop (rows that do nothing:
// the bare cost of the loop) and a light cell loop (c = 0.5 a + b over an n x n grid, two
// reads and a write per cell, as many of a step's loops), at 1 to 8 threads over grids of
// 10 x 10 to 2000 x 2000 cells. Each loop is timed three ways, per call in microseconds:
//   team  a plain OpenMP loop over the rows (the team always wakes),
//   rows  ForEachRow (the calling thread alone until the rows left hold enough work),
// and "one" (the one-thread time of the same loop) against which both are set as a ratio.
// Each figure is the least over 5 rounds of a round of repeated calls (at least 20 ms).
// The wait policy of the threads comes from the environment (OMP_WAIT_POLICY: unset, active or
// passive); run it under each. The load average is printed: a shared machine spoils the
// figures.
//
//   loop_bench [n ...]   (default 10 20 45 100 200 500 1000 2000)

#include "bench/bench_harness.h"
#include "core/process/parallel.h"

#include <cstdlib>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
// Rows of an n x n grid, one block, indexed from 1 like the model's grids.
struct Rows
{
    int n;
    std::vector<double> block;
    std::vector<double*> rows;
    Rows(int size, double value)
        : n(size), block(std::size_t(size + 1) * std::size_t(size + 1), value),
          rows(std::size_t(size + 1))
    {
        for (int r = 0; r <= n; ++r)
            rows[std::size_t(r)] = &block[std::size_t(r) * std::size_t(n + 1)];
    }
    double* operator[](int r) { return rows[std::size_t(r)]; }
};

// Microseconds per call of loop, the least over 5 rounds of repeated calls.
template <class Loop> double MicrosecondsPerCall(Loop&& loop)
{
    int calls = 1;
    for (;;)
    {
        const double t = bench::Best(1,
                                     [&]
                                     {
                                         for (int k = 0; k < calls; ++k)
                                             loop();
                                     });
        if (t >= 0.02 || calls >= (1 << 22))
            break;
        calls *= 2;
    }
    return bench::Best(5,
                       [&]
                       {
                           for (int k = 0; k < calls; ++k)
                               loop();
                       }) /
           calls * 1e6;
}

// The light cell loop on one row.
inline void LightRow(Rows& a, Rows& b, Rows& c, int r)
{
    const int n = a.n;
    double* cr = c[r];
    const double* ar = a[r];
    const double* br = b[r];
    for (int j = 1; j <= n; ++j)
        cr[j] = 0.5 * ar[j] + br[j];
}

void Measure(int n, const std::vector<int>& teams)
{
    Rows a(n, 1.0), b(n, 2.0), c(n, 0.0);
    volatile int sink = 0;
    struct Kind
    {
        const char* name;
        bool light;
    } kinds[] = {{"empty", false}, {"light", true}};
    for (const Kind& k : kinds)
    {
        auto body = [&](int r)
        {
            if (k.light)
                LightRow(a, b, c, r);
            else
                sink = r;
        };
        omp_set_num_threads(1);
        const double one = MicrosecondsPerCall([&] { ForEachRow(1, n, body); });
        std::printf("%5d x %-5d %-5s one thread %10.2f us |", n, n, k.name, one);
        for (int t : teams)
        {
            omp_set_num_threads(t);
            const double team = MicrosecondsPerCall(
                [&]
                {
#pragma omp parallel for schedule(runtime)
                    for (int r = 1; r <= n; ++r)
                        body(r);
                });
            const double rows = MicrosecondsPerCall([&] { ForEachRow(1, n, body); });
            std::printf(" %d: team %8.2f (%5.2fx) rows %8.2f (%5.2fx) |", t, team, one / team, rows,
                        one / rows);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10, 20, 45, 100, 200, 500, 1000, 2000};
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    char text[160];
    std::snprintf(text, sizeof text,
                  "cell loops, us per call (speed-up against one thread); OMP_WAIT_POLICY=%s; "
                  "load average %.2f",
                  policy ? policy : "(unset)", bench::LoadAverage());
    bench::Note(text);
    const std::vector<int> teams = {2, 4, 8};
    for (int n : sizes)
        if (n >= 1)
            Measure(n, teams);
    return 0;
}
