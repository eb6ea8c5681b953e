#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace orva::cli {

ProgressBar::ProgressBar(int totalBytes) : enabled_(::isatty(STDERR_FILENO) == 1), total_(totalBytes) {}

ProgressBar::~ProgressBar() {
  if (enabled_ && shown_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::started(int maximum) {
  maximum_ = maximum;
  draw(0);
}

void ProgressBar::progress(int offset) {
  const int percent = maximum_ <= 0 ? 100 : static_cast<int>(std::min<long long>(offset, maximum_) * 100 / maximum_);
  if (percent != shown_) draw(percent);
}

void ProgressBar::finish() { draw(100); }

void ProgressBar::draw(int percent) {
  shown_ = percent;
  if (!enabled_) return;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%% of %d bytes", bar, percent, total_);
  std::fflush(stderr);
}

}  // namespace orva::cli
