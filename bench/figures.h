// The figures of one run of the benchmark program and the one table built
// from them.  Each benchmark reports its contenders as counters "t:<name>";
// a repetition's contenders were measured side by side, so ratios are taken
// within a repetition, and a row shows the repetition of the median ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Figure {
    std::map<std::string, std::vector<double>> counters;  // one value per repetition
    std::string error;                                    // why it was not measured

    struct Comparison {
        double a;      // seconds per run of the first contender
        double b;      // of the second, in the same repetition
        double ratio;  // a / b
    };

    bool Has(const std::string& counter) const;
    double Min(const std::string& counter) const;
    double Median(const std::string& counter) const;
    // Seconds per run of a contender, the median over the repetitions.
    double Time(const std::string& contender) const { return Median("t:" + contender); }
    // The repetition whose ratio of the two contenders is the median: a row
    // then shows two times and their ratio as they were measured together.
    Comparison Compare(const std::string& a, const std::string& b) const;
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

// Sections are printed in the order they were added.
void AddTableSection(TableSection section);
void PrintTable(const std::map<std::string, Figure>& figures, const std::string& heading);

// Text helpers for the table and the doc.
std::string FormatTime(double seconds);
std::string FormatRatio(double ratio);
std::string FormatCount(double count);  // 100000 -> "100,000"
std::string FormatBytes(double bytes);  // 1048576 -> "1.0 MiB"
// "met" or "missed by N %" for a value that should stay at or below `limit`.
std::string Verdict(double value, double limit);

// The figure of a benchmark, or null; a missing or failed one yields a row
// that says why instead of numbers.
const Figure* FindFigure(const std::map<std::string, Figure>& figures, const std::string& name,
                         std::string* why);
