// The figures of one run of the benchmark program and the one table built
// from them.  Each benchmark reports its contenders as counters "t:<name>";
// a repetition's contenders were measured side by side, so ratios are taken
// within a repetition.  Every figure shown is the range over all repetitions
// of the run, none left out, and a goal is met only when its worst
// repetition meets it.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The lowest and highest value over the repetitions of a run (NaN for none).
struct Range {
    double lo = NAN;
    double hi = NAN;

    bool Valid() const { return std::isfinite(lo) && std::isfinite(hi); }
    Range operator/(double d) const { return {lo / d, hi / d}; }
    Range operator*(double d) const { return {lo * d, hi * d}; }
    // Both ends of one range divided by the other's: for figures taken in
    // different benchmarks, where no repetition pairs them.
    Range Over(Range other) const { return {lo / other.lo, hi / other.hi}; }
};

// The range of a list of values, one per repetition.
Range RangeOf(const std::vector<double>& values);

struct Figure {
    std::map<std::string, std::vector<double>> counters;  // one value per repetition
    std::string error;                                    // why it was not measured

    struct Comparison {
        Range a;      // seconds per run of the first contender
        Range b;      // of the second
        Range ratio;  // a / b, taken within each repetition
    };

    bool Has(const std::string& counter) const;
    double Min(const std::string& counter) const;
    double Max(const std::string& counter) const;
    Range Counter(const std::string& counter) const;
    // Seconds per run of a contender over the repetitions.
    Range Time(const std::string& contender) const { return Counter("t:" + contender); }
    // a / b and a - b within each repetition, over the repetitions.
    Comparison Compare(const std::string& a, const std::string& b) const;
    Range Difference(const std::string& a, const std::string& b) const;
    int Repetitions() const;
};

// Collects every benchmark's runs; prints nothing but a progress mark per run.
class FigureCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    std::map<std::string, Figure> figures;  // by benchmark name
    int runCount = 0;
};

// One line of the table.  Every column is text; the makers format them.
struct TableRow {
    std::string item;
    std::string input;
    std::string kartmod;
    std::string baseline;
    std::string ratio;
    std::string goal;
    std::string verdict;
};

struct TableSection {
    std::string title;
    std::function<std::vector<TableRow>(const std::map<std::string, Figure>&)> rows;
};

// One goal of the summary that ends the table: what it asks, the figure that
// answers it and the verdict.
struct GoalLine {
    std::string goal;
    std::string figure;
    std::string verdict;
};

// Sections and goals are printed in the order they were added, the goals
// after every section.
void AddTableSection(TableSection section);
void AddGoals(std::function<std::vector<GoalLine>(const std::map<std::string, Figure>&)> goals);
void PrintTable(const std::map<std::string, Figure>& figures, const std::string& heading);

// Text helpers for the table and the doc.  A range whose ends print the same
// prints once.
std::string FormatTime(double seconds);
std::string FormatTime(Range seconds);
std::string FormatRatio(double ratio);
std::string FormatRatio(Range ratio);
std::string FormatCount(double count);  // 100000 -> "100,000"
std::string FormatBytes(double bytes);  // 1048576 -> "1.0 MiB"
// For a figure that should stay at or below `limit` in every repetition:
// "met", "missed by N %" (every repetition over it) or "missed in some
// repetitions, by up to N %".
std::string Verdict(double value, double limit);
std::string Verdict(Range value, double limit);
// The goal summary's line for such a figure, its range shown by `format`.
GoalLine LimitGoal(const std::string& goal, Range value, double limit,
                   std::string (*format)(Range) = FormatRatio);

// The figure of a benchmark, or null; a missing or failed one yields a row
// that says why instead of numbers.
const Figure* FindFigure(const std::map<std::string, Figure>& figures, const std::string& name,
                         std::string* why);
