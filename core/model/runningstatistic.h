#pragma once
// A running statistic of weighted values: count (sum of the weights), minimum, maximum, sum,
// mean and sample standard deviation. The binary grid writer fills header values 7..12 with it.
//
// Values count only when they are above threshold + 1 (the threshold is the nodata value, so
// nodata and values up to nodata + 1 are left out). Add is inline and not virtual: the writer
// calls it once per cell. The sums are taken in the order the values arrive, so the same values
// in the same order give the same bits.

#include "core/grid.h"
#include <cmath>

class RunningStatistic
{
  public:
    // The value that marks "no value" for the mean and the deviation.

    struct Summary
    {
        double count = 0; // sum of the weights of the values counted
        double minimum = 0;
        double maximum = 0;
        double sum = 0;             // weighted sum
        double mean = kNodata;      // sum / count; kNodata when count is 0
        double deviation = kNodata; // sqrt of the sample variance when count > 2, else kNodata
    };

    // Starts over: count, minimum, maximum, sum and sum of squares become 0.
    void Reset(double threshold)
    {
        state_ = State{};
        state_.threshold = threshold;
    }

    void Add(double value, double weight) { Step(state_, value, weight); }

    // Adds values[first..last], each with weights[c], or with weight 1 when weights is null.
    // The sums run in a local copy of the state, which the compiler can keep in registers (the
    // values could alias the members).
    void AddRow(const double* values, const double* weights, int first, int last)
    {
        State s = state_;
        if (weights)
            for (int c = first; c <= last; ++c)
                Step(s, values[c], weights[c]);
        else
            for (int c = first; c <= last; ++c)
                Step(s, values[c], 1.0);
        state_ = s;
    }

    // Adds values[first..last], each with the one weight given.
    void AddRun(const double* values, double weight, int first, int last)
    {
        State s = state_;
        for (int c = first; c <= last; ++c)
            Step(s, values[c], weight);
        state_ = s;
    }

    // mean = sum / count (kNodata when count is not above 0); when count > 2 the deviation is
    // sqrt((sum of squares - sum^2 / count) / (count - 1)), 0 when rounding makes that variance
    // not positive; else kNodata.
    Summary Get() const
    {
        const State& t = state_;
        Summary s;
        s.count = t.count;
        s.minimum = t.minimum;
        s.maximum = t.maximum;
        s.sum = t.sum;
        s.mean = t.count > 0 ? t.sum / t.count : kNodata;
        if (t.count > 2)
        {
            const double variance = (t.sumOfSquares - t.sum * t.sum / t.count) / (t.count - 1);
            s.deviation = variance > 0 ? std::sqrt(variance) : 0.0;
        }
        return s;
    }

  private:
    struct State
    {
        double count = 0;
        double minimum = 0;
        double maximum = 0;
        double sum = 0;
        double sumOfSquares = 0;
        double threshold = 0;
        bool started = false; // a value was accepted since the last reset
    };

    static void Step(State& s, double value, double weight)
    {
        if (!(value > s.threshold + 1))
            return;
        s.count += weight;
        s.sum += weight * value;
        s.sumOfSquares += weight * value * value;
        if (!s.started)
        {
            s.minimum = value;
            s.maximum = value;
            s.started = true;
        }
        else if (value < s.minimum)
            s.minimum = value;
        else if (value > s.maximum)
            s.maximum = value;
    }

    State state_;
};
