#pragma once
// What the missing-file search puts before the user: the question what to do
// about missing files, a found file offered for a missing one, the news that
// none was found, and an open-file dialog. The application implements it with
// the skin's message boxes and the platform file dialog; the library only
// calls it, always on the main thread.
//
//   class SkinUi : public MissingFilesUi { bool ask(std::function<void(int)> answered) override {
//       const MissingFilesUi::Box box = MissingFilesUi::missingFilesBox(); ... } };
//
// An answer may come at once (inside the call) or later from the event loop.
// A call that returns false shows nothing and answers nothing.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class MissingFilesUi
{
    Q_DECLARE_TR_FUNCTIONS(Browser)

public:
    // Choices of the "Files not found" box.
    enum Choice { Autoscan = 0, Ignore = 1, Manual = 2 };

    struct Button
    {
        QString label;
        QStringList keys; // key names as key sequences spell them: "I", "ESC", "RETURN"
        int value = 0;
    };
    struct Box
    {
        QString title;
        QString message;
        QVector<Button> buttons;
    };

    virtual ~MissingFilesUi() = default;

    // "Files not found": answered with a Choice.
    virtual bool ask(std::function<void(int choice)> answered) = 0;
    // "File found": answered with 1 to take the file, 0 to go on searching.
    virtual bool offerFile(const QString& foundPath, const QString& fileName,
                           std::function<void(int choice)> answered) = 0;
    // "File not found": nothing waits for it to be closed.
    virtual void tellNotFound(const QString& fileName) = 0;
    // The open-file dialog at directory; picked gets the chosen file, or an
    // empty text when the user cancelled.
    virtual bool pickFile(const QString& directory, const QStringList& nameFilters,
                          std::function<void(const QString& file)> picked) = 0;

    // The boxes and the dialog's texts, translated in the context "Browser".
    static Box missingFilesBox();
    static Box fileFoundBox(const QString& foundPath, const QString& fileName);
    static Box fileNotFoundBox(const QString& fileName);
    static QString fileDialogTitle();
    // "Media (*.mp3 *.wav ...)".
    static QString fileDialogFilter(const QStringList& nameFilters);
};
