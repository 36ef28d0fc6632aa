// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

// Timing and reporting helpers of the benchmark driver. Every figure is the median (or a
// percentile) of several runs and goes out as one row of the results table, next to a baseline
// measured in the same run on the same data.
namespace Measure {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double usBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Nearest-rank percentile (p in 0..100) of the samples.
inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        throw std::runtime_error("no samples");
    std::sort(samples.begin(), samples.end());
    const size_t rank = size_t(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

inline double median(const std::vector<double> &samples)
{
    if (samples.empty())
        throw std::runtime_error("no samples");
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

inline QString ms(double value)
{
    if (value >= 1000)
        return QString::number(value / 1000, 'f', 2) + QStringLiteral(" s");
    if (value >= 10)
        return QString::number(value, 'f', 0) + QStringLiteral(" ms");
    return QString::number(value, 'f', 2) + QStringLiteral(" ms");
}

inline QString us(double value)
{
    if (value >= 1000)
        return ms(value / 1000);
    return QString::number(value, 'f', value >= 10 ? 1 : 2) + QStringLiteral(" µs");
}

inline QString mb(double kb)
{
    return QString::number(kb / 1024, 'f', 0) + QStringLiteral(" MB");
}

inline QString ratio(double measured, double baseline)
{
    if (baseline <= 0)
        return QStringLiteral("-");
    return QString::number(measured / baseline, 'f', 2) + QStringLiteral("x");
}

inline QString met(bool reached)
{
    return reached ? QStringLiteral("yes") : QStringLiteral("**no**");
}

// One row of the results table:
// | figure | size | backend | measured | baseline | ratio | target | met |
struct Row
{
    QString figure;
    QString size;
    QString backend;
    QString measured;
    QString baseline;
    QString ratio = QStringLiteral("-");
    QString target = QStringLiteral("-");
    QString met = QStringLiteral("-");
};

inline void print(const Row &row)
{
    const QStringList cells{row.figure,   row.size,  row.backend, row.measured,
                            row.baseline, row.ratio, row.target,  row.met};
    std::printf("| %s |\n", cells.join(QStringLiteral(" | ")).toUtf8().constData());
    std::fflush(stdout);
}

// Progress and raw figures go to standard error, the table to standard output.
template <typename... Args> void note(const char *format, Args... args)
{
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace Measure
