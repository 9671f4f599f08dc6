/*
 * Resizes in two passes, first along rows and then down columns, so a pixel costs the sum of both
 * filter widths and not their product. Both passes read tables built by taps_for, which works out
 * each source pixel's share once per destination column or row. The horizontal result stays in
 * floating point, and rounding to bytes happens only at the end.
 */
#include "gui/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double lobes = 3.0;

double lanczos_weight(double x)
{
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-9)
        return 1.0;
    if (x >= lobes)
        return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

struct Tap {
    int first = 0;
    std::vector<double> weights;
};

// For each destination index, the source indices and normalised weights that feed it.
std::vector<Tap> taps_for(int source_size, int dest_size)
{
    const double scale = double(source_size) / dest_size;
    // Shrinking widens the filter by the scale, so that fine detail is averaged and does not
    // alias. From 100 to 50 pixels, scale is 2 and support 6; for d = 0 the centre is 0.5 and the
    // taps run from 0 (cut from -6) to 7.
    const double support = scale > 1.0 ? lobes * scale : lobes;
    const double stretch = scale > 1.0 ? scale : 1.0;
    std::vector<Tap> taps(dest_size);
    for (int d = 0; d < dest_size; ++d) {
        const double centre = (d + 0.5) * scale - 0.5;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(source_size - 1, int(std::ceil(centre + support)));
        Tap& tap = taps[d];
        tap.first = first;
        double sum = 0.0;
        for (int s = first; s <= last; ++s) {
            const double w = lanczos_weight((s - centre) / stretch);
            tap.weights.push_back(w);
            sum += w;
        }
        // Taps cut off at the image edge do not add up to 1; dividing by the sum keeps flat areas
        // at their value.
        if (sum != 0.0)
            for (double& w : tap.weights)
                w /= sum;
    }
    return taps;
}

}  // namespace

QImage scale_lanczos(const QImage& source, int width, int height)
{
    if (source.isNull() || width <= 0 || height <= 0)
        return {};
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();
    const std::vector<Tap> htaps = taps_for(sw, width);
    const std::vector<Tap> vtaps = taps_for(sh, height);

    // Horizontal pass into a float buffer of sh rows x width columns x 4 channels.
    std::vector<double> mid(size_t(sh) * width * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        const uchar* row = src.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const Tap& tap = htaps[x];
            double* out = &mid[(size_t(y) * width + x) * 4];
            for (size_t i = 0; i < tap.weights.size(); ++i) {
                const uchar* p = row + (tap.first + int(i)) * 4;
                for (int c = 0; c < 4; ++c)
                    out[c] += tap.weights[i] * p[c];
            }
        }
    }

    QImage dest(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Tap& tap = vtaps[y];
        uchar* row = dest.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < tap.weights.size(); ++i) {
                const double* p = &mid[(size_t(tap.first + int(i)) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += tap.weights[i] * p[c];
            }
            // The filter's negative lobes can push results below 0 or above 255. Colour is held to
            // alpha, as premultiplied pixels require: alpha 100 with red 104 gives red 100.
            const double alpha = std::clamp(acc[3], 0.0, 255.0);
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = uchar(std::lround(std::clamp(acc[c], 0.0, alpha)));
            row[x * 4 + 3] = uchar(std::lround(alpha));
        }
    }
    return dest;
}
