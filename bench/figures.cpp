/*
 * Gathers the counters of the benchmark repetitions and turns them into the printed table and the
 * goal summary. The benchmark library feeds ReportRuns, which files the values by benchmark name;
 * the sections and goals, which must be registered beforehand, read that map when PrintTable calls
 * them. Compare and Difference pair contenders by their position in the value lists. A missing
 * figure travels as a NaN range, which the time and ratio formatters show as "-" and Verdict as
 * "not measured".
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

std::vector<TableSection>& Sections() {
    // Built on first use, so a section can be added even from another file's static initialiser.
    static std::vector<TableSection> sections;
    return sections;
}

using GoalMaker = std::function<std::vector<GoalLine>(const std::map<std::string, Figure>&)>;

std::vector<GoalMaker>& Goals() {
    static std::vector<GoalMaker> goals;
    return goals;
}

// Display width of UTF-8 text: one column per code point.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) {
        // Skips UTF-8 continuation bytes, which have the form 10xxxxxx. The en dash of a range
        // takes three bytes, so "1–2" is five bytes long but three columns wide.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    }
    return width;
}

std::string Pad(const std::string& text, std::size_t width, bool right) {
    const std::size_t have = Width(text);
    if (have >= width) return text;
    const std::string fill(width - have, ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

Range RangeOf(const std::vector<double>& values) {
    Range range;
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        // Both ends start as NaN, so the first finite value sets them both: NaN, 3, 1 gives 1 to
        // 3. A list without a finite value leaves the range invalid.
        if (!std::isfinite(range.lo) || value < range.lo) range.lo = value;
        if (!std::isfinite(range.hi) || value > range.hi) range.hi = value;
    }
    return range;
}

bool Figure::Has(const std::string& counter) const {
    const auto it = counters.find(counter);
    return it != counters.end() && !it->second.empty();
}

Range Figure::Counter(const std::string& counter) const {
    const auto it = counters.find(counter);
    return it == counters.end() ? Range{} : RangeOf(it->second);
}

double Figure::Min(const std::string& counter) const { return Counter(counter).lo; }
double Figure::Max(const std::string& counter) const { return Counter(counter).hi; }

Figure::Comparison Figure::Compare(const std::string& a, const std::string& b) const {
    const auto ia = counters.find("t:" + a);
    const auto ib = counters.find("t:" + b);
    if (ia == counters.end() || ib == counters.end()) return {};
    std::vector<double> ratios;
    // Position i means the same repetition in both lists as long as each repetition reports both
    // contenders. Times of 2 and 3 against 1 and 2 give the ratios 2 and 1.5, so the range is 1.5
    // to 2; dividing the extremes would mix repetitions and reach 3. A repetition whose second
    // time is not positive gives no ratio but still counts in the times.
    for (std::size_t i = 0; i < ia->second.size() && i < ib->second.size(); ++i) {
        if (ib->second[i] > 0) ratios.push_back(ia->second[i] / ib->second[i]);
    }
    return {RangeOf(ia->second), RangeOf(ib->second), RangeOf(ratios)};
}

Range Figure::Difference(const std::string& a, const std::string& b) const {
    const auto ia = counters.find("t:" + a);
    const auto ib = counters.find("t:" + b);
    if (ia == counters.end() || ib == counters.end()) return {};
    std::vector<double> differences;
    // Pairs as Compare does but keeps every pair, so the result may be zero or negative.
    for (std::size_t i = 0; i < ia->second.size() && i < ib->second.size(); ++i) {
        differences.push_back(ia->second[i] - ib->second[i]);
    }
    return RangeOf(differences);
}

int Figure::Repetitions() const {
    // Takes the longest list, as a counter may be missing from some repetitions. Failed
    // repetitions add no values and so are not counted.
    std::size_t most = 0;
    for (const auto& [name, values] : counters) most = std::max(most, values.size());
    return static_cast<int>(most);
}

bool FigureCollector::ReportContext(const Context&) { return true; }

void FigureCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Skips aggregates such as the mean, which would otherwise be taken for further
        // repetitions.
        if (run.run_type != Run::RT_Iteration) continue;
        // "<name>#<k>": the k-th repetition of benchmark <name>.
        const std::string& registered = run.run_name.function_name;
        // Cuts at the last '#', so "load#big#2" belongs to "load#big". Values are stored in the
        // order the copies ran, not by k.
        Figure& figure = figures[registered.substr(0, registered.rfind('#'))];
        // Values from other repetitions are kept; FindFigure passes the error on only when no
        // counter came in at all.
        if (run.error_occurred) {
            figure.error = run.error_message;
            continue;
        }
        for (const auto& [name, counter] : run.counters) {
            figure.counters[name].push_back(counter.value);
        }
        // The marks go to stderr, which keeps them out of the table on stdout.
        ++runCount;
        if (runCount % 10 == 0) {
            std::cerr << '.' << std::flush;
        }
    }
}

void FigureCollector::Finalize() { std::cerr << '\n'; }

void AddTableSection(TableSection section) { Sections().push_back(std::move(section)); }

void AddGoals(GoalMaker goals) { Goals().push_back(std::move(goals)); }

void PrintTable(const std::map<std::string, Figure>& figures, const std::string& heading) {
    const TableRow header{"measured", "input", "kartmod", "baseline", "ratio", "goal", "verdict"};
    // Works in two passes: rows are collected and measured first, since a column's width is known
    // only after the last section. Rows dropped as not run do not widen it.
    std::vector<std::pair<std::string, std::vector<TableRow>>> blocks;
    std::size_t widths[7] = {};
    auto widen = [&](const TableRow& row) {
        // The cells here, those in line and the flags in right must keep the same order. A new
        // column changes all three, each 7 and the gaps counted in total.
        const std::string* cells[7] = {&row.item, &row.input, &row.kartmod, &row.baseline,
                                       &row.ratio, &row.goal, &row.verdict};
        for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], Width(*cells[i]));
    };
    widen(header);
    for (const TableSection& section : Sections()) {
        std::vector<TableRow> rows = section.rows(figures);
        // Benchmarks left out by a filter leave no rows.
        std::erase_if(rows, [](const TableRow& row) { return row.verdict == "not measured: not run"; });
        if (rows.empty()) continue;
        for (const TableRow& row : rows) widen(row);
        blocks.emplace_back(section.title, std::move(rows));
    }

    auto line = [&](const TableRow& row) {
        const std::string* cells[7] = {&row.item, &row.input, &row.kartmod, &row.baseline,
                                       &row.ratio, &row.goal, &row.verdict};
        const bool right[7] = {false, false, true, false, true, false, false};
        std::string text;
        for (int i = 0; i < 7; ++i) {
            text += Pad(*cells[i], widths[i], right[i]);
            if (i < 6) text += "  ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::cout << text << '\n';
    };
    // Six gaps of two spaces between the seven columns.
    std::size_t total = 12;
    for (const std::size_t w : widths) total += w;

    std::cout << heading << '\n';
    line(header);
    for (const auto& [title, rows] : blocks) {
        std::cout << std::string(total, '-') << '\n' << title << '\n';
        for (const TableRow& row : rows) line(row);
    }

    // The goals, each with the figure that answers it, over every repetition.
    std::vector<GoalLine> goals;
    for (const GoalMaker& make : Goals()) {
        for (GoalLine& goal : make(figures)) {
            // Only this exact text drops a goal; one with any other verdict stays in the summary.
            if (goal.verdict != "not measured: not run") goals.push_back(std::move(goal));
        }
    }
    if (!goals.empty()) {
        // The lengths of the headings "goal" and "figure", below which the columns must not
        // shrink.
        std::size_t goalWidth = 4;
        std::size_t figureWidth = 6;
        for (const GoalLine& goal : goals) {
            goalWidth = std::max(goalWidth, Width(goal.goal));
            figureWidth = std::max(figureWidth, Width(goal.figure));
        }
        std::cout << std::string(total, '=') << '\n'
                  << "Goals: each figure is the range over every repetition; met only when every repetition "
                     "meets it\n"
                  << Pad("goal", goalWidth, false) << "  " << Pad("figure", figureWidth, false) << "  verdict\n";
        for (const GoalLine& goal : goals) {
            std::string text = Pad(goal.goal, goalWidth, false) + "  " + Pad(goal.figure, figureWidth, false) +
                               "  " + goal.verdict;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::cout << text << '\n';
        }
    }
    std::cout << std::flush;
}

std::string FormatTime(double seconds) {
    if (!std::isfinite(seconds)) return "-";
    char text[32];
    const double abs = std::fabs(seconds);
    const char* unit = "s";
    double value = seconds;
    // The unit is chosen before rounding, so 999.9 ns prints as "1000 ns" and not as "1.00 us".
    // Using the absolute value lets negative differences scale the same way.
    if (abs < 1e-6) {
        unit = "ns";
        value = seconds * 1e9;
    } else if (abs < 1e-3) {
        unit = "us";
        value = seconds * 1e6;
    } else if (abs < 1.0) {
        unit = "ms";
        value = seconds * 1e3;
    }
    const double av = std::fabs(value);
    std::snprintf(text, sizeof text, av >= 100 ? "%.0f %s" : av >= 10 ? "%.1f %s" : "%.2f %s", value,
                  unit);
    return text;
}

namespace {

// "lo–hi unit" in the unit of the higher end, or one value when both print alike.
std::string JoinRange(const std::string& lo, const std::string& hi) {
    // Works on the printed text, so values that differ only beyond the shown digits collapse into
    // one. "1.20 ms" and "1.35 ms" become "1.20–1.35 ms", and "1.20x" and "1.35x" become
    // "1.20–1.35x". With different units both stay: "950 us – 1.10 ms".
    if (lo == hi) return hi;
    const std::size_t space = hi.find(' ');
    const std::size_t loSpace = lo.find(' ');
    if (space != std::string::npos && loSpace != std::string::npos &&
        lo.substr(loSpace) == hi.substr(space)) {
        return lo.substr(0, loSpace) + "–" + hi;
    }
    if (!lo.empty() && !hi.empty() && lo.back() == 'x' && hi.back() == 'x') {
        return lo.substr(0, lo.size() - 1) + "–" + hi;
    }
    return lo + " – " + hi;
}

}  // namespace

std::string FormatTime(Range seconds) {
    if (!seconds.Valid()) return "-";
    return JoinRange(FormatTime(seconds.lo), FormatTime(seconds.hi));
}

std::string FormatRatio(Range ratio) {
    if (!ratio.Valid()) return "-";
    return JoinRange(FormatRatio(ratio.lo), FormatRatio(ratio.hi));
}

std::string FormatRatio(double ratio) {
    if (!std::isfinite(ratio)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, ratio >= 100 ? "%.0fx" : ratio >= 10 ? "%.1fx" : "%.2fx", ratio);
    return text;
}

std::string FormatCount(double count) {
    if (!std::isfinite(count)) return "-";
    const long long whole = std::llround(count);
    // A mean over repetitions need not be whole: 2.5 prints as "2.50", while 3.004 is close enough
    // to print as "3".
    if (std::fabs(count - static_cast<double>(whole)) > 0.005) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", count);
        return text;
    }
    // The sign is taken off first, because grouping "-100000" as it stands would give "-,100,000".
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // "1234,567", then "1,234,567".
    std::string digits = std::to_string(whole < 0 ? -whole : whole);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return whole < 0 ? "-" + digits : digits;
}

std::string FormatBytes(double bytes) {
    char text[32];
    // The unit is chosen before rounding here too: 1048575 bytes print as "1024.0 KiB".
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

std::string Verdict(double value, double limit) {
    if (!std::isfinite(value)) return "not measured";
    if (value <= limit) return "met";
    char text[48];
    // The percentage needs a positive limit: 1.2 against 1.0 is "missed by 20 %".
    std::snprintf(text, sizeof text, "missed by %.0f %%", (value / limit - 1.0) * 100.0);
    return text;
}

std::string Verdict(Range value, double limit) {
    if (!value.Valid()) return "not measured";
    if (value.hi <= limit) return "met";
    char text[64];
    // Even the best repetition is over the limit. Against a limit of 2, a range of 2.2 to 2.5
    // gives "missed by 10–25 %". When the two ends lie less than half a percentage point apart, as
    // with 2.2 to 2.205, only the lower one is shown: "missed by 10 %".
    if (value.lo > limit) {
        std::snprintf(text, sizeof text, "missed by %.0f %%", (value.lo / limit - 1.0) * 100.0);
        if ((value.hi / limit - 1.0) - (value.lo / limit - 1.0) >= 0.005) {
            std::snprintf(text, sizeof text, "missed by %.0f–%.0f %%", (value.lo / limit - 1.0) * 100.0,
                          (value.hi / limit - 1.0) * 100.0);
        }
        return text;
    }
    // The limit lies inside the range, so only the worst repetition is given: 1.9 to 2.1 against 2
    // is missed by up to 5 %.
    std::snprintf(text, sizeof text, "missed in some repetitions, by up to %.0f %%",
                  (value.hi / limit - 1.0) * 100.0);
    return text;
}

GoalLine LimitGoal(const std::string& goal, Range value, double limit, std::string (*format)(Range)) {
    return {goal, format(value), Verdict(value, limit)};
}

const Figure* FindFigure(const std::map<std::string, Figure>& figures, const std::string& name,
                         std::string* why) {
    const auto it = figures.find(name);
    if (it == figures.end()) {
        if (why) *why = "not run";
        return nullptr;
    }
    // A benchmark that failed in some repetitions but reported values in others still counts as
    // measured. The pointer returned below refers into the caller's map and is valid only as long
    // as that entry is.
    if (!it->second.error.empty() && it->second.counters.empty()) {
        if (why) *why = it->second.error;
        return nullptr;
    }
    return &it->second;
}
