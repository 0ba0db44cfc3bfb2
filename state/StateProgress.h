#pragma once
// The optional progress sink of a state file writer or reader, owned by the
// caller. Before a run the writer or reader sets total (its units of work:
// root paths written, node elements read) and current to 0, then calls
// advance once per unit with the unit's share of the whole run and a text to
// show. A reader that recurses into child nodes leaves a running sink alone,
// so one run covers the whole subtree.
//
//   class SplashProgress : public StateProgress {
//       void advance(float step, const QString& text) override { StateProgress::advance(step, text); show(text); }
//   };
//
// Thread safety: none; a sink serves one run on one thread.

#include <QString>

class StateProgress
{
public:
    StateProgress() = default;
    virtual ~StateProgress();
    StateProgress(const StateProgress&) = delete;
    StateProgress& operator=(const StateProgress&) = delete;

    // step is the unit's share of the run (1 / total); the base moves current
    // on by that share of total, never past total.
    virtual void advance(float step, const QString& text);

    // A run is under way: work is announced and not all of it is done.
    bool isRunning() const noexcept { return total > current && total > 0; }

    float current = 0;
    float total = 0;
};
