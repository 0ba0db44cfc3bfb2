#pragma once
// The one object through which skin scripts reach the rest of the program,
// published to every QML view as the context property "Zorlet": wrappers of
// state-tree properties, properties of the skin's own, keyboard-shortcut
// states, controller learn mode, the waveform samplers, the skin's dialogs
// and message boxes, the desktop's file, folder and text dialogs, and small
// tools (tool tip, readiness flag, colours, text shortening, debug values).
//
//   auto* root = new ZorletScriptRoot(map, host);     // host: the main window
//   view->rootContext()->setContextProperty("Zorlet", root);
//   // QML: Zorlet.getProperty("/Engine/Master/Crossfader").translator.value
//
// The main window makes it after its keyboard handler, owns it and deletes it.
// It holds the state map weakly and reaches the window only through
// IScriptHost. Every object its slots hand to QML stays owned by C++ (the
// wrappers are its children), so QML's collector never deletes one.
//
// Dialogs and message boxes are its to delete when it goes; message boxes are
// shown one at a time, in the order they were asked for. A file or text
// dialog never blocks: the slot returns at once and the answer is written
// when the user closes it; one such dialog is open at a time.
//
// Main thread only: the dialog and message-box slots refuse calls from other
// threads with a warning, except canDisplayMessageBox(), which confirmation
// filters ask on the thread of the change.

#include "qml/DeclarativeDialog.h"
#include "qml/KeyboardState.h"
#include "qml/MessageBoxButton.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>

class IScriptHost;
class QDialog;
class QFileDialog;
class QObjColorProperty;
class QObjProperty;
class ZorletFontProperty;

class ZorletScriptRoot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip NOTIFY toolTipChanged)
    Q_PROPERTY(QPoint toolTipPos READ toolTipPos WRITE setToolTipPosition NOTIFY toolTipChanged)
    Q_PROPERTY(bool zorletReady READ zorletReady NOTIFY zorletReadyChanged)
    // True while one of the message boxes is on screen. The boxes are
    // windows of their own: nothing in the main window has to make room.
    Q_PROPERTY(bool messageBoxShown READ messageBoxShown NOTIFY messageBoxShownChanged)

public:
    ZorletScriptRoot(StateMap* map, IScriptHost* host);
    ~ZorletScriptRoot() override;

    // The state map, or null once it is gone.
    vyr::ref_ptr<StateMap> stateMap() const { return m_map.lock(); }
    IScriptHost* host() const { return m_host; }

    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip);
    // The mouse cursor now, in the main window's coordinates; what was
    // written last is not what is read.
    QPoint toolTipPos() const;
    void setToolTipPosition(const QPoint& position);
    bool zorletReady() const { return m_zorletReady; }
    // Sets the flag for good; a second call emits nothing.
    void setZorletReady();

    // The library browser item registers itself while it lives.
    void setBrowserItem(QObject* item) { m_browserItem = item; }
    void clearBrowserItem() { m_browserItem = nullptr; }
    QObject* browserItem() const { return m_browserItem; }

    // The path of a file of the active skin: the skin folder, cleaned, a
    // separator and fileName; empty when there is no such file or when the
    // name leads out of the skin folder once resolved. Any thread, as long as
    // the host's skinDirectory() is.
    QString skinFilePath(const QString& fileName) const;
    // result with the extension of filter (its last "." and the word after
    // it) appended unless result already ends with it, in any letter case.
    static QString addFilterExtension(const QString& result, const QString& filter);
    // The filter a save dialog shows for filter: filter itself when empty or
    // holding "*", else "*" and filter from its last "." (all of it without one).
    static QString saveDialogFilter(const QString& filter);

    // The open dialogs, oldest first, and the message boxes: the shown one
    // first, then those waiting, in the order they were asked for.
    const QList<DeclarativeDialog*>& dialogs() const { return m_dialogs; }
    const QList<DeclarativeDialog*>& messageBoxes() const { return m_messageBoxes; }
    bool messageBoxShown() const { return m_messageBoxShown; }
    // True while a file or text dialog waits for the user.
    bool isPlatformDialogOpen() const { return !m_platformDialog.isNull(); }

    // Texts whose shortening stops here: longer ones are cut first.
    static constexpr int AbbreviateMaxLength = 1024;
    // The largest file getTextFromFile reads.
    static constexpr qint64 TextFileMaxSize = 16 * 1024 * 1024;

signals:
    void closeAllPopups();
    void debugValueChanged();
    void toolTipChanged();
    void zorletReadyChanged();
    void messageBoxShownChanged();

public slots:
    void addToEventLog(const QString& logText);

    // Creates "/GUI/Scripted/<path>" with the default value of the value type;
    // false, with a warning, for a path with "/", an empty or existing one,
    // or a type without a default value.
    bool createProperty(const QString& path, bool persistent, int type);
    // The one wrapper of the property at path (created with it); null without
    // a state map and for a path that does not start with "/".
    QObjProperty* getProperty(const QString& path);
    // The one colour wrapper of the property stored under exactly path; null
    // without a state map and for the empty path.
    QObjColorProperty* getColorProperty(const QString& path);
    ZorletFontProperty* getFontProperty(const QString& path);
    // The font of this platform's variant of a scheme font (path + "_win").
    ZorletFontProperty* getPlatformFontProperty(const QString& path);

    int createKeyboardState(const QString& stateName);
    void destroyKeyboardState(int stateId);
    void raiseKeyboardState(int stateId);
    void resetKeyboardState(int stateId);

    // Moves the browser to view 0 and back to the view it had.
    void grabCurrentView();
    void releaseCurrentView();

    // Starts learning a controller assignment for path; the learn id, or -1
    // while an earlier request still waits for a controller. A request that
    // the learner has finished or escaped no longer counts as waiting.
    int learn(const QString& path, const QString& shiftPath, const QString& statePath, int allowedTypes,
              int buttonType);
    void stopLearning();

    // The waveform sampler of a deck (0 to 3); null, with a warning, otherwise.
    QObject* getSampler(int index);
    QObject* waveformViewControl();

    // The desktop's dialogs: the chosen file or folder, or the typed text, is
    // written as text into the property at propertyPath when the user
    // confirms. Each returns at once.
    void setSaveFileName(const QString& propertyPath, const QString& filter, const QString& folder);
    void setOpenFileName(const QString& propertyPath, const QString& filter, const QString& folder);
    void textDialogToProperty(const QString& propertyPath, const QString& title);
    // modal has no effect: the folder dialog is modal like the others.
    void setExistingDirectory(const QString& propertyPath, bool modal, bool hasParent, QObject* parent);

    // Opens the skin's QML file qml as a dialog, or brings back the one that
    // shows it already (new title and caller, modality and parent kept).
    // hasParent: over parent when it is a widget, else over the main window.
    void createDialog(const QString& qml, const QString& dialogTitle, bool modal, bool hasParent, QObject* parent,
                      bool startHidden);
    void createDialogWithCaller(const QString& qmlPath, const QString& dialogTitle, bool modal, bool hasParent,
                                QObject* parent, bool startHidden, QObject* caller);
    // A one-button "Close" box (C, Enter, Return).
    void createSimpleMessageBox(const QString& type, const QString& title, const QString& message,
                                const QString& qml);
    // A new box over the skin's customQml, "MessageBox.qml" when empty; shown
    // at once when no other box is open, else it waits its turn. Null without
    // a state map or the QML file, and for type "Exclusive" while another box
    // is open or waiting. Its answer is QDialog::finished(int).
    DeclarativeDialog* createMessageBox(const QString& type, const QString& title, const QString& message,
                                        const QList<MessageBoxButton>& buttons,
                                        const QString& customQml = QString());

    QString version() const;
    void setDebugValue(const QString& name, const QString& value);
    // The value set under name, or "not set".
    QString debugValue(const QString& name) const;

    // The colour darkened (bright colours) or lightened by amount x 100 percent.
    QColor hoverColor(const QColor& color, float amount) const;
    // str shortened step by step until it fits availableSpace pixels in font.
    QString abbreviate(const QString& str, int availableSpace, const QFont& font) const;

    // Drops a dialog from the list (it deletes itself).
    void removeDialog(DeclarativeDialog* dialog);
    // Drops a box from the list and shows the oldest waiting one.
    void removeMessageBox(QObject* messageBox);
    void closeAndRemoveDialogs();
    void closeAndRemoveSplashScreen();
    // True when the active skin has "MessageBox.qml".
    bool canDisplayMessageBox() const;

protected slots:
    // The answer of a file or folder dialog; empty when it was cancelled.
    void setFileName(const QString& result);
    // The UTF-8 text of a regular local file of at most 16 MiB, else
    // "Couldn't find " and the path.
    QString getTextFromFile(const QUrl& url) const;
    // The screen as a picture, also saved as "screenshot.png" in the user
    // data folder.
    QPixmap getScreenShot();

private slots:
    void _closeRestoringMouseFocusMessageBox();

private:
    // False, with a warning, off the main thread.
    bool onOwnThread(const char* signature) const;
    // False, with a warning, while a file or text dialog is open.
    bool noPlatformDialogOpen(const char* signature) const;
    QWidget* parentWidget(bool hasParent, QObject* parent) const;
    // The save or open dialog of setSaveFileName and setOpenFileName.
    void askForFile(const char* signature, const QString& propertyPath, const QString& filter,
                    const QString& folder, bool save);
    void runFileDialog(QFileDialog* dialog);
    void releasePlatformDialog();
    // The platform dialog went without an answer (its parent took it along).
    void platformDialogLost();
    void finishTextDialog(const QString& text);
    // Writes text into the property at path: through its translator when it
    // holds text, as its first value when it has none; else a warning.
    void writeText(const QString& path, const QString& text, const char* signature);
    // The first message box that is not closing, or null.
    DeclarativeDialog* firstOpenMessageBox() const;
    static void present(QWidget* window);
    // Sets messageBoxShown from the boxes' visibility.
    void updateMessageBoxShown();

protected:
    // Watches the message boxes being shown and hidden.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    // Keeps the wrapper the cache holds for the property at path, or makes one.
    template <class Wrapper>
    Wrapper* wrapperFor(QHash<Property*, Wrapper*>& cache, const QString& path);
    ZorletFontProperty* fontPropertyFor(const QString& path, const char* signature);
    void setLearnText(const vyr::ref_ptr<Property>& property, const QString& text);
    bool learnWaiting() const;

    QMap<QString, QString> m_debugValues;
    const vyr::weak_ref<StateMap> m_map;
    IScriptHost* const m_host;
    QString m_toolTip;
    QPoint m_toolTipPosition;
    vyr::ref_ptr<Property> m_learnPath;
    vyr::ref_ptr<Property> m_learnPathOnlyContValue;
    vyr::ref_ptr<Property> m_learnPathOnlyOnOffValue;
    vyr::ref_ptr<Property> m_learnPathShift;
    vyr::ref_ptr<Property> m_learnPathOutput;
    vyr::ref_ptr<Property> m_learnButtonType;
    vyr::ref_ptr<Property> m_learnActionCurrentId;
    // The learn path property the running request was written into.
    vyr::ref_ptr<Property> m_learnTarget;
    int m_lastLearnId = 0;
    bool m_learning = false;
    QHash<Property*, QObjColorProperty*> m_colorProperties;
    QHash<Property*, QObjProperty*> m_properties;
    QHash<Property*, ZorletFontProperty*> m_fontProperties;
    QObject* m_browserItem = nullptr;
    vyr::ref_ptr<Property> m_currentView;
    int m_savedViewIndex = 0;
    KeyboardState m_keyboardState;
    QList<DeclarativeDialog*> m_dialogs;
    QList<DeclarativeDialog*> m_messageBoxes;
    // The file, folder or text dialog in progress and what its answer is for.
    QPointer<QDialog> m_platformDialog;
    QString m_targetPath;
    QString m_filter;
    bool m_saveMode = false;
    bool m_directoryMode = false;
    bool m_zorletReady = false;
    bool m_messageBoxShown = false;
};
