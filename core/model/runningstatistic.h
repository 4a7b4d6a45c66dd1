#pragma once
// A running statistic of weighted values: count (sum of the weights), minimum, maximum, sum,
// mean and sample standard deviation. The binary grid writer fills header values 7..12 with it.
//
// Values count only when they are above threshold + 1 (the threshold is the nodata value, so
// nodata and values up to nodata + 1 are left out). Add is inline and not virtual: the writer
// calls it once per cell. The sums are taken in the order the values arrive, so the same values
// in the same order give the same bits.

#include <cmath>

class RunningStatistic
{
  public:
    // The value that marks "no value" for the mean and the deviation.
    static constexpr double kNoValue = -9999;

    struct Summary
    {
        double count = 0; // sum of the weights of the values counted
        double minimum = 0;
        double maximum = 0;
        double sum = 0;              // weighted sum
        double mean = kNoValue;      // sum / count; kNoValue when count is 0
        double deviation = kNoValue; // sqrt of the sample variance when count > 2, else kNoValue
    };

    // Starts over: count, minimum, maximum, sum and sum of squares become 0.
    void Reset(double threshold)
    {
        count_ = 0;
        minimum_ = 0;
        maximum_ = 0;
        sum_ = 0;
        sumOfSquares_ = 0;
        threshold_ = threshold;
        started_ = false;
    }

    void Add(double value, double weight)
    {
        if (!(value > threshold_ + 1))
            return;
        count_ += weight;
        sum_ += weight * value;
        sumOfSquares_ += weight * value * value;
        if (!started_)
        {
            minimum_ = value;
            maximum_ = value;
            started_ = true;
        }
        else if (value < minimum_)
            minimum_ = value;
        else if (value > maximum_)
            maximum_ = value;
    }

    // Adds values[first..last], each with weights[c], or with weight 1 when weights is null.
    void AddRow(const double* values, const double* weights, int first, int last)
    {
        if (weights)
            for (int c = first; c <= last; ++c)
                Add(values[c], weights[c]);
        else
            for (int c = first; c <= last; ++c)
                Add(values[c], 1.0);
    }

    // mean = sum / count (kNoValue when count is not above 0); when count > 2 the deviation is
    // sqrt((sum of squares - sum^2 / count) / (count - 1)), 0 when rounding makes that variance
    // not positive; else kNoValue.
    Summary Get() const
    {
        Summary s;
        s.count = count_;
        s.minimum = minimum_;
        s.maximum = maximum_;
        s.sum = sum_;
        s.mean = count_ > 0 ? sum_ / count_ : kNoValue;
        if (count_ > 2)
        {
            const double variance = (sumOfSquares_ - sum_ * sum_ / count_) / (count_ - 1);
            s.deviation = variance > 0 ? std::sqrt(variance) : 0.0;
        }
        return s;
    }

  private:
    double count_ = 0;
    double minimum_ = 0;
    double maximum_ = 0;
    double sum_ = 0;
    double sumOfSquares_ = 0;
    double threshold_ = 0;
    bool started_ = false; // a value was accepted since the last reset
};
