#pragma once
// The missing-file search's questions as the skin's message boxes and the
// platform's open-file dialog, asked through the script root.
//
//   ScriptRootMissingFilesUi ui(root);
//   MissingFilesSearch search(&ui, &library, &patterns, busy, browser);
//
// A box the script root cannot build (no skin box, no state map) answers
// nothing and the call gives false, as the interface says. Main thread only.

#include "library/MissingFilesUi.h"

#include <QPointer>

class ZorletScriptRoot;

class ScriptRootMissingFilesUi : public MissingFilesUi
{
public:
    explicit ScriptRootMissingFilesUi(ZorletScriptRoot* root);

    bool ask(std::function<void(int choice)> answered) override;
    bool offerFile(const QString& foundPath, const QString& fileName,
                   std::function<void(int choice)> answered) override;
    void tellNotFound(const QString& fileName) override;
    bool pickFile(const QString& directory, const QStringList& nameFilters,
                  std::function<void(const QString& file)> picked) override;

private:
    bool show(const Box& box, std::function<void(int choice)> answered);

    QPointer<ZorletScriptRoot> m_root;
};
