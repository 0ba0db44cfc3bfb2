#pragma once
// What a long task reports while it runs: the total once, the amount done
// so far as it grows, and the end. The track analysis reports bytes of
// decoded audio; the library's scanner turns the calls into its progress
// signal.
//
//   watcher->begin(totalBytes);
//   watcher->update(bytesSoFar);     // any number of times, rising
//   watcher->end();                  // only when the task finished
//
// The calls arrive on the thread that runs the task; an implementation that
// shows them elsewhere posts them on.

class IProgressWatcher
{
public:
    virtual ~IProgressWatcher() = default;
    virtual void begin(float total) = 0;
    virtual void update(float done) = 0;
    virtual void end() = 0;
};
