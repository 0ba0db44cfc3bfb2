#include "state/StateProgress.h"

#include <algorithm>

StateProgress::~StateProgress() = default;

void StateProgress::advance(float step, const QString& text)
{
    Q_UNUSED(text);
    current = std::min(total, current + step * total);
    // Shares of 1 / total do not add up to exactly total in floats; the last
    // step must still end the run.
    if (total - current <= total * 1e-4f)
        current = total;
}
