#pragma once
// The one Qt application object of the benchmark process, made by the first
// benchmark that needs one: a widget application on the offscreen platform,
// so that benchmarks which draw (fonts, images, views) and those which only
// need Qt's plug-ins share it. And the scenes that benchmarks keep from one
// run to the next, which the benchmarks' main (BenchMain.cpp) destroys
// after the last benchmark. Main thread.

#include <QApplication>

#include <functional>
#include <vector>

inline QCoreApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "vesklin-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: its clean-up routines would run after the statics
    // they clean up (the database connections) are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// How the kept scenes are destroyed, in the order they were made.
inline std::vector<std::function<void()>>& benchSceneTeardowns()
{
    static std::vector<std::function<void()>> teardowns;
    return teardowns;
}

// The scene of type Scene, made at the first call. A scene with a Quick
// window must go before the process exits: the exit handlers would destroy
// it after Qt's own statics that its window still reaches (the image cache
// a later window made), and crash.
template <typename Scene>
Scene& benchScene()
{
    static Scene* const scene = [] {
        auto* made = new Scene;
        benchSceneTeardowns().push_back([made] { delete made; });
        return made;
    }();
    return *scene;
}

// Destroys the kept scenes, the last made first.
inline void tearDownBenchScenes()
{
    std::vector<std::function<void()>>& teardowns = benchSceneTeardowns();
    while (!teardowns.empty()) {
        const std::function<void()> teardown = std::move(teardowns.back());
        teardowns.pop_back();
        teardown();
    }
}
