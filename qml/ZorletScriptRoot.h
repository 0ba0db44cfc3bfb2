#pragma once
// The one object through which skin scripts reach the rest of the program,
// published to every QML view as the context property "Zorlet": wrappers of
// state-tree properties, properties of the skin's own, keyboard-shortcut
// states, controller learn mode, the waveform samplers, and small tools
// (tool tip, readiness flag, colours, text shortening, debug values).
//
//   auto* root = new ZorletScriptRoot(map, host);     // host: the main window
//   view->rootContext()->setContextProperty("Zorlet", root);
//   // QML: Zorlet.getProperty("/Engine/Master/Crossfader").translator.value
//
// The main window makes it after its keyboard handler, owns it and deletes it.
// It holds the state map weakly and reaches the window only through
// IScriptHost. Every object its slots hand to QML stays owned by C++ (the
// wrappers are its children), so QML's collector never deletes one.
// Main thread only.

#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QUrl>

class IScriptHost;
class QObjColorProperty;
class QObjProperty;
class ZorletFontProperty;

class ZorletScriptRoot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip NOTIFY toolTipChanged)
    Q_PROPERTY(QPoint toolTipPos READ toolTipPos WRITE setToolTipPosition NOTIFY toolTipChanged)
    Q_PROPERTY(bool zorletReady READ zorletReady NOTIFY zorletReadyChanged)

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

    // Texts whose shortening stops here: longer ones are cut first.
    static constexpr int AbbreviateMaxLength = 1024;
    // The largest file getTextFromFile reads.
    static constexpr qint64 TextFileMaxSize = 16 * 1024 * 1024;

signals:
    void closeAllPopups();
    void debugValueChanged();
    void toolTipChanged();
    void zorletReadyChanged();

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
    // while a learn is already running.
    int learn(const QString& path, const QString& shiftPath, const QString& statePath, int allowedTypes,
              int buttonType);
    void stopLearning();

    // The waveform sampler of a deck (0 to 3); null, with a warning, otherwise.
    QObject* getSampler(int index);
    QObject* waveformViewControl();

    QString version() const;
    void setDebugValue(const QString& name, const QString& value);
    // The value set under name, or "not set".
    QString debugValue(const QString& name) const;

    // The colour darkened (bright colours) or lightened by amount x 100 percent.
    QColor hoverColor(const QColor& color, float amount) const;
    // str shortened step by step until it fits availableSpace pixels in font.
    QString abbreviate(const QString& str, int availableSpace, const QFont& font) const;

protected slots:
    // The UTF-8 text of a regular local file of at most 16 MiB, else
    // "Couldn't find " and the path.
    QString getTextFromFile(const QUrl& url) const;
    // The screen as a picture, also saved as "screenshot.png" in the user
    // data folder.
    QPixmap getScreenShot();

private:
    // Keeps the wrapper the cache holds for the property at path, or makes one.
    template <class Wrapper>
    Wrapper* wrapperFor(QHash<Property*, Wrapper*>& cache, const QString& path);
    ZorletFontProperty* fontPropertyFor(const QString& path, const char* signature);
    void setLearnText(const vyr::ref_ptr<Property>& property, const QString& text);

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
    int m_lastLearnId = 0;
    bool m_learning = false;
    QHash<Property*, QObjColorProperty*> m_colorProperties;
    QHash<Property*, QObjProperty*> m_properties;
    QHash<Property*, ZorletFontProperty*> m_fontProperties;
    QObject* m_browserItem = nullptr;
    vyr::ref_ptr<Property> m_currentView;
    int m_savedViewIndex = 0;
    KeyboardState m_keyboardState;
    bool m_zorletReady = false;
};
