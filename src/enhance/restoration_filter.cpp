#include "enhance/restoration_filter.h"

#include <algorithm>
#include <cmath>

#include "enhance/huge_pages.h"
#include "enhance/parallel_rows.h"

namespace nivelux {

namespace {

class FilterFormula {
public:
    FilterFormula(double p, double q, double K) : p_(p), regularisation_(K / 10) {
        const double ratio = (1 - q) / q;
        const double width = std::sqrt(ratio * ratio * std::tgamma(1 / p) / std::tgamma(3 / p));
        decay_ = std::pow(width / 2, p) / 2;
    }

    double operator()(double squared_radius) const {
        const double h = std::exp(-(std::pow(squared_radius, p_) * decay_));
        return h / (h * h + regularisation_);
    }

private:
    double p_;
    double regularisation_;
    double decay_;
};

}  // namespace

cv::Mat restoration_filter(int rows, int cols, double p, double q, double K) {
    RowWorkers workers(usable_cores());
    return restoration_filter(rows, cols, p, q, K, workers);
}

cv::Mat restoration_filter(int rows, int cols, double p, double q, double K, RowWorkers& workers) {
    const FilterFormula formula(p, q, K);
    cv::Mat table(rows / 2 + 1, cols / 2 + 1, CV_64F);
    advise_huge_pages(table.data, table.total() * table.elemSize());

    // W(|v|, |u|) = W(|u|, |v|): where the table holds both, only the entries on or right of the
    // diagonal are evaluated and the others are copied across it afterwards. pow and exp are
    // the whole cost of the filter, so this nearly halves it on square images.
    const int square = std::min(table.rows, table.cols);
    auto first_evaluated = [square](int v) { return v < square ? v : 0; };

    parallel_rows(workers, 0, table.rows, [&](int v) {
        double* w = table.ptr<double>(v);
        const double v2 = static_cast<double>(v) * v;
        for (int u = first_evaluated(v); u < table.cols; ++u) {
            w[u] = formula(v2 + static_cast<double>(u) * u);
        }
    });
    parallel_rows(workers, 1, square, [&](int v) {
        double* w = table.ptr<double>(v);
        for (int u = 0; u < v; ++u) {
            w[u] = table.at<double>(u, v);
        }
    });
    return table;
}

}  // namespace nivelux
