#pragma once
// The shared frame of the benchmarks in bench/: a clock, best-of-n timing, a scratch folder and
// one line format for every measured figure, so that the output of all of them reads alike and
// two builds can be compared line by line:
//   <what>                              <seconds> s   <rate> <unit>
// Benchmarks report throughput; they are not tests and assert nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <omp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench
{
// Seconds on the steady clock.
inline double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Seconds that body takes, the least of repetitions runs (at least one).
template <class Body> double Best(int repetitions, Body&& body)
{
    double best = 1e300;
    for (int i = 0; i < std::max(1, repetitions); ++i)
    {
        const double start = Now();
        body();
        best = std::min(best, Now() - start);
    }
    return best;
}

// Seconds that a shell command takes, the least of repetitions runs; negative when it fails.
inline double BestCommand(int repetitions, const std::string& command)
{
    bool failed = false;
    const double seconds = Best(repetitions, [&] { failed |= std::system(command.c_str()) != 0; });
    return failed ? -1 : seconds;
}

// One measured figure: amount units in seconds, printed as the rate per second.
inline void Report(const std::string& what, double seconds, double amount, const char* unit)
{
    std::printf("%-36s %9.4f s %12.1f %s\n", what.c_str(), seconds,
                seconds > 0 ? amount / seconds : 0.0, unit);
    std::fflush(stdout);
}

// A title or a note line.
inline void Note(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Memory bandwidth of the STREAM triad (McCalpin 1995) a[i] = b[i] + q c[i] over n doubles per
// array on the current OpenMP threads, in bytes per second: 24 bytes per element as STREAM
// counts them (two reads, one write), the best of repetitions passes. The arrays are first
// touched by the threads that use them. n should exceed the caches several times (4 x 10^7
// elements: 960 MB in all).
inline double TriadBandwidth(std::size_t n = 40000000, int repetitions = 5)
{
    std::vector<double> a(n), b(n), c(n);
    const long long m = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < m; ++i)
    {
        a[i] = 0.0;
        b[i] = 1.0;
        c[i] = 2.0;
    }
    const double q = 3.0;
    const double seconds = Best(repetitions,
                                [&]
                                {
#pragma omp parallel for schedule(static)
                                    for (long long i = 0; i < m; ++i)
                                        a[i] = b[i] + q * c[i];
                                });
    // Keep the result alive.
    if (a[static_cast<std::size_t>(m / 2)] != 7.0)
        std::printf("triad: unexpected value\n");
    return 24.0 * static_cast<double>(n) / seconds;
}

// The load average of the last minute (-1 when unknown): benchmarks print it, since the
// machine may be shared.
inline double LoadAverage()
{
    double load[3] = {-1, -1, -1};
    return getloadavg(load, 3) >= 1 ? load[0] : -1;
}

// A folder of its own for the files of one benchmark run, below parent (the temporary folder
// when empty), removed with everything in it at the end.
class ScratchFolder
{
  public:
    ScratchFolder(const std::string& name, const std::string& parent = "")
        : path_((parent.empty() ? std::filesystem::temp_directory_path()
                                : std::filesystem::path(parent)) /
                (name + "_" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};
} // namespace bench
